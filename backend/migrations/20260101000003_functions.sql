-- Functions called by the agent over REST, and the administrator PIN.

-- Active, idle and locked seconds of one of the caller's sessions, summed from its events
-- (app_focus counts as active). Always one row; another user's session sums to zeros.
create function public.compute_session_aggregates(p_session_id uuid)
returns table (active_seconds bigint, idle_seconds bigint, locked_seconds bigint)
language sql
stable
security invoker
set search_path = ''
as $$
  select
    coalesce(sum(e.duration_seconds) filter (where e.event_type = 'app_focus'), 0)::bigint,
    coalesce(sum(e.duration_seconds) filter (where e.event_type = 'idle'), 0)::bigint,
    coalesce(sum(e.duration_seconds) filter (where e.event_type = 'locked'), 0)::bigint
  from public.activity_events e
  join public.work_sessions s on s.id = e.work_session_id
  where e.work_session_id = p_session_id and s.user_id = auth.uid();
$$;
revoke all on function public.compute_session_aggregates(uuid) from public, anon;
grant execute on function public.compute_session_aggregates(uuid) to authenticated, service_role;

-- The PIN lives outside the exposed schema, hashed with bcrypt; no API role can read it.
create schema if not exists private;
revoke all on schema private from public, anon, authenticated;

create table private.admin_pin (
  singleton boolean primary key default true check (singleton),
  pin_hash text not null,
  updated_at timestamptz not null default now()
);

create table private.admin_pin_failures (
  user_id uuid not null,
  failed_at timestamptz not null default now()
);
create index admin_pin_failures_user_time on private.admin_pin_failures (user_id, failed_at);

-- True only for the administrator PIN. After 5 wrong guesses within 15 minutes a caller gets
-- false without any check until the oldest of them leaves the window, so six digits cannot be
-- enumerated over REST.
create function public.verify_admin_pin(p_pin text)
returns boolean
language plpgsql
volatile
security definer
set search_path = ''
as $$
declare
  caller uuid := coalesce(auth.uid(), '00000000-0000-0000-0000-000000000000'::uuid);
  window_start timestamptz := now() - interval '15 minutes';
  stored text;
  recent_failures integer;
begin
  -- Serialise one caller's guesses so that parallel requests cannot exceed the limit.
  perform pg_advisory_xact_lock(hashtext('verify_admin_pin'), hashtext(caller::text));
  delete from private.admin_pin_failures where user_id = caller and failed_at < window_start;
  select count(*) into recent_failures from private.admin_pin_failures where user_id = caller;
  if recent_failures >= 5 then
    return false;
  end if;
  select pin_hash into stored from private.admin_pin where singleton;
  if stored is not null and p_pin is not null
     and extensions.crypt(p_pin, stored) = stored then
    delete from private.admin_pin_failures where user_id = caller;
    return true;
  end if;
  insert into private.admin_pin_failures (user_id) values (caller);
  return false;
end;
$$;
revoke all on function public.verify_admin_pin(text) from public, anon;
grant execute on function public.verify_admin_pin(text) to authenticated, service_role;

-- Sets the administrator PIN (six digits). Allowed from a direct database session (SQL editor,
-- psql), for the service role, and for a signed-in user whose users row has the role 'admin'.
create function public.set_admin_pin(p_pin text)
returns void
language plpgsql
volatile
security definer
set search_path = ''
as $$
declare
  claims text := nullif(current_setting('request.jwt.claims', true), '');
begin
  if claims is not null
     and coalesce(auth.role(), '') <> 'service_role'
     and not exists (select 1 from public.users u where u.id = auth.uid() and u.role = 'admin') then
    raise exception 'only an administrator may set the administrator PIN'
      using errcode = '42501';
  end if;
  if p_pin is null or p_pin !~ '^[0-9]{6}$' then
    raise exception 'the administrator PIN must be six digits' using errcode = '22023';
  end if;
  -- pgcrypto's bcrypt writes $2a$ hashes, the only prefix its own comparison accepts.
  insert into private.admin_pin (singleton, pin_hash, updated_at)
  values (true, extensions.crypt(p_pin, extensions.gen_salt('bf', 10)), now())
  on conflict (singleton) do update set pin_hash = excluded.pin_hash, updated_at = now();
  delete from private.admin_pin_failures;
end;
$$;
revoke all on function public.set_admin_pin(text) from public, anon;
grant execute on function public.set_admin_pin(text) to authenticated, service_role;
