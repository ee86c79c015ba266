-- During a lockout verify_admin_pin answers an error instead of false, so that an administrator
-- who types the right PIN learns why it is refused and when to try again. The error is raised
-- with SQLSTATE PT429, which PostgREST answers with HTTP status 429 and its error object.

create or replace function public.verify_admin_pin(p_pin text)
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
  retry_at timestamptz;
  minutes integer;
begin
  -- Serialise one caller's guesses so that parallel requests cannot exceed the limit.
  perform pg_advisory_xact_lock(hashtext('verify_admin_pin'), hashtext(caller::text));
  delete from private.admin_pin_failures where user_id = caller and failed_at < window_start;
  select count(*) into recent_failures from private.admin_pin_failures where user_id = caller;
  if recent_failures >= 5 then
    -- Allowed again when all but four of the recent failures have left the window.
    select f.failed_at + interval '15 minutes' into retry_at
    from private.admin_pin_failures f where f.user_id = caller
    order by f.failed_at offset recent_failures - 5 limit 1;
    minutes := greatest(1, ceil(extract(epoch from retry_at - now()) / 60)::integer);
    raise exception using
      errcode = 'PT429',
      message = format('Trop de tentatives de code administrateur incorrectes. Réessayez dans %s minute%s.',
                       minutes, case when minutes > 1 then 's' else '' end),
      detail = format('Nouvel essai possible à partir de %s UTC.',
                      to_char(retry_at at time zone 'UTC', 'YYYY-MM-DD HH24:MI:SS'));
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
