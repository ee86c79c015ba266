-- The fleet as IT sees it: what each workstation's agent last said about itself (state, replaced
-- at each report), what went wrong on it (incidents, records written once), and which
-- workstations have stopped reporting.

-- One row per employee and workstation, upserted by the agent at sign-in and every 5 minutes.
-- `last_seen_at` is the backend's own time of the report, whatever the row says: a workstation
-- whose clock is wrong (the very case `clock_offset_seconds` shows) is neither hidden from the
-- silent list nor put on it by its own clock.
create table public.agent_status (
  user_id uuid not null references public.users (id) on delete cascade,
  computer_hostname text not null check (char_length(computer_hostname) <= 255),
  agent_version text check (char_length(agent_version) <= 64),
  os text check (char_length(os) <= 255),
  last_seen_at timestamptz not null default now(),
  queued_rows bigint check (queued_rows >= 0),
  oldest_queued_at timestamptz,
  last_delivery_at timestamptz,
  backend_source text check (char_length(backend_source) <= 64),
  proxy_source text check (char_length(proxy_source) <= 64),
  call_detection text check (char_length(call_detection) <= 512),
  clock_offset_seconds bigint,
  recording boolean not null default false,
  primary key (user_id, computer_hostname)
);
create index agent_status_hostname_seen on public.agent_status (computer_hostname, last_seen_at desc);

create function private.stamp_agent_status()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
  new.last_seen_at := now();
  return new;
end;
$$;

create trigger agent_status_seen_now
  before insert or update on public.agent_status
  for each row execute function private.stamp_agent_status();

-- What happened to an agent that it could only tell afterwards. Queued through the agent's outbox
-- like every record, so replayed as an identical upsert.
create table public.agent_incidents (
  id uuid primary key,
  user_id uuid not null references public.users (id) on delete cascade,
  computer_hostname text not null check (char_length(computer_hostname) <= 255),
  kind text not null check (kind in ('unclean_exit', 'clock_jump', 'policy_refused')),
  occurred_at timestamptz not null,
  detail jsonb not null default '{}'::jsonb check (octet_length(detail::text) <= 16384),
  received_at timestamptz not null default now()
);
create index agent_incidents_host_time on public.agent_incidents (computer_hostname, occurred_at desc);
create index agent_incidents_user on public.agent_incidents (user_id);

create trigger agent_incidents_written_once
  before update on public.agent_incidents
  for each row execute function private.refuse_rewrite_of_recorded_activity();

-- One row: how long a workstation may stay without a report before it is listed as silent.
create table public.fleet_settings (
  id boolean primary key default true check (id),
  silent_after interval not null default interval '1 day' check (silent_after > interval '0'),
  updated_at timestamptz not null default now()
);
insert into public.fleet_settings default values;

-- What the daily job saw change on the silent list, newest last: a dashboard or an e-mail hook
-- acts on the rows after the last one it handled.
create table public.silent_workstation_changes (
  id bigint generated always as identity primary key,
  computer_hostname text not null,
  change text not null check (change in ('became_silent', 'reporting_again')),
  user_id uuid,
  agent_version text,
  queued_rows bigint,
  last_seen_at timestamptz,
  recorded_at timestamptz not null default now()
);

-- The list as the job last recorded it.
create table private.silent_workstations_recorded (
  computer_hostname text primary key,
  last_seen_at timestamptz not null
);

-- The latest status of each workstation (whoever was signed in last), and whether it is older
-- than the setting at p_now.
create function private.silent_workstations_at(p_now timestamptz)
returns table (computer_hostname text, user_id uuid, agent_version text, os text,
               queued_rows bigint, oldest_queued_at timestamptz, last_delivery_at timestamptz,
               last_seen_at timestamptz, silent_for interval)
language sql
stable
set search_path = ''
as $$
  select l.computer_hostname, l.user_id, l.agent_version, l.os, l.queued_rows,
         l.oldest_queued_at, l.last_delivery_at, l.last_seen_at, p_now - l.last_seen_at
  from (select distinct on (s.computer_hostname) s.*
        from public.agent_status s
        order by s.computer_hostname, s.last_seen_at desc) l
  where l.last_seen_at < p_now - (select f.silent_after from public.fleet_settings f);
$$;
revoke all on function private.silent_workstations_at(timestamptz) from public;

-- Administrators' view. It reads with its owner's rights over every status row, so it lists
-- nothing unless the caller is an administrator. (The same selection as the function above,
-- written out: a function called from a view is run with the caller's rights.)
create view public.silent_workstations as
  select l.computer_hostname, l.user_id as last_user_id, u.email as last_user_email,
         l.agent_version, l.os, l.queued_rows, l.oldest_queued_at, l.last_delivery_at,
         l.last_seen_at, now() - l.last_seen_at as silent_for
  from (select distinct on (s.computer_hostname) s.*
        from public.agent_status s
        order by s.computer_hostname, s.last_seen_at desc) l
  left join public.users u on u.id = l.user_id
  where l.last_seen_at < now() - (select f.silent_after from public.fleet_settings f)
    and exists (select 1 from public.users a
                where a.id = (select auth.uid()) and a.role = 'admin');

-- One run of the daily job at p_now: the workstations that joined the list since the last run and
-- those that left it (reporting again, or their rows removed). Answers the changes it recorded.
create function private.record_silent_workstation_changes(p_now timestamptz default now())
returns setof public.silent_workstation_changes
language plpgsql
set search_path = ''
as $$
begin
  create temporary table _silent_now on commit drop as
    select * from private.silent_workstations_at(p_now);
  return query
  with joined as (
    insert into public.silent_workstation_changes
      (computer_hostname, change, user_id, agent_version, queued_rows, last_seen_at, recorded_at)
    select n.computer_hostname, 'became_silent', n.user_id, n.agent_version, n.queued_rows,
           n.last_seen_at, p_now
    from _silent_now n
    where not exists (select 1 from private.silent_workstations_recorded r
                      where r.computer_hostname = n.computer_hostname)
    returning *),
  left_list as (
    insert into public.silent_workstation_changes
      (computer_hostname, change, user_id, agent_version, queued_rows, last_seen_at, recorded_at)
    select r.computer_hostname, 'reporting_again', l.user_id, l.agent_version, l.queued_rows,
           l.last_seen_at, p_now
    from private.silent_workstations_recorded r
    left join lateral (select s.user_id, s.agent_version, s.queued_rows, s.last_seen_at
                       from public.agent_status s
                       where s.computer_hostname = r.computer_hostname
                       order by s.last_seen_at desc limit 1) l on true
    where not exists (select 1 from _silent_now n where n.computer_hostname = r.computer_hostname)
    returning *)
  select * from joined union all select * from left_list;
  delete from private.silent_workstations_recorded;
  insert into private.silent_workstations_recorded (computer_hostname, last_seen_at)
    select n.computer_hostname, n.last_seen_at from _silent_now n;
  drop table _silent_now;
end;
$$;
revoke all on function private.record_silent_workstation_changes(timestamptz) from public;

-- Row-level security. Supabase grants every role everything on new public tables: narrowed first.
revoke all on public.agent_status, public.agent_incidents, public.fleet_settings,
  public.silent_workstation_changes, public.silent_workstations from anon, authenticated;
grant all on public.agent_status, public.agent_incidents, public.fleet_settings,
  public.silent_workstation_changes, public.silent_workstations to service_role;
alter table public.agent_status enable row level security;
alter table public.agent_incidents enable row level security;
alter table public.fleet_settings enable row level security;
alter table public.silent_workstation_changes enable row level security;

-- Status: an employee reads and upserts only their own rows; administrators read every row.
grant select, insert, update on public.agent_status to authenticated;
create policy agent_status_select on public.agent_status
  for select to authenticated using (
    user_id = (select auth.uid())
    or exists (select 1 from public.users u where u.id = (select auth.uid()) and u.role = 'admin'));
create policy agent_status_insert_own on public.agent_status
  for insert to authenticated with check (user_id = (select auth.uid()));
create policy agent_status_update_own on public.agent_status
  for update to authenticated
  using (user_id = (select auth.uid()))
  with check (user_id = (select auth.uid()));

-- Incidents: written once in one's own name (the update right is only for the outbox's identical
-- replay, see the trigger); administrators read every one.
grant select, insert, update on public.agent_incidents to authenticated;
create policy agent_incidents_select on public.agent_incidents
  for select to authenticated using (
    user_id = (select auth.uid())
    or exists (select 1 from public.users u where u.id = (select auth.uid()) and u.role = 'admin'));
create policy agent_incidents_insert_own on public.agent_incidents
  for insert to authenticated with check (user_id = (select auth.uid()));
create policy agent_incidents_update_own on public.agent_incidents
  for update to authenticated
  using (user_id = (select auth.uid()))
  with check (user_id = (select auth.uid()));

-- Fleet settings: administrators read and change the one row.
grant select, update (silent_after, updated_at) on public.fleet_settings to authenticated;
create policy fleet_settings_admin_select on public.fleet_settings
  for select to authenticated using (exists (
    select 1 from public.users u where u.id = (select auth.uid()) and u.role = 'admin'));
create policy fleet_settings_admin_update on public.fleet_settings
  for update to authenticated
  using (exists (
    select 1 from public.users u where u.id = (select auth.uid()) and u.role = 'admin'))
  with check (exists (
    select 1 from public.users u where u.id = (select auth.uid()) and u.role = 'admin'));

-- The silent list and its changes: administrators only (the view checks the caller itself).
grant select on public.silent_workstations to authenticated;
grant select on public.silent_workstation_changes to authenticated;
create policy silent_workstation_changes_admin_select on public.silent_workstation_changes
  for select to authenticated using (exists (
    select 1 from public.users u where u.id = (select auth.uid()) and u.role = 'admin'));

-- Daily, early in the morning (UTC): the changes are there when IT starts its day. Without pg_cron
-- this file still applies and says what to schedule instead.
do $$
begin
  begin
    create extension if not exists pg_cron;
  exception when others then
    raise notice 'pg_cron is not available (%): schedule "select private.record_silent_workstation_changes()" daily by other means',
      sqlerrm;
    return;
  end;
  perform cron.schedule('corvane-silent-workstations', '17 5 * * *',
                        'select private.record_silent_workstation_changes()');
end;
$$;
