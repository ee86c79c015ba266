-- Retention as data: how long work sessions, activity events and heartbeats are kept, and the
-- scheduled maintenance that forgets what is older and creates the coming months' partitions.
-- Consents (and users, policies) are never removed by it. A session goes only when none of its
-- events or heartbeats is kept any more.

create table public.retention_settings (
  table_name text primary key
    check (table_name in ('work_sessions', 'activity_events', 'activity_heartbeats')),
  retention interval not null check (retention > interval '0'),
  updated_at timestamptz not null default now()
);

insert into public.retention_settings (table_name, retention) values
  ('work_sessions', interval '12 months'),
  ('activity_events', interval '6 months'),
  ('activity_heartbeats', interval '6 months');

-- Administrators read and change the periods; nobody adds or removes a row over the API.
revoke all on public.retention_settings from anon, authenticated;
grant all on public.retention_settings to service_role;
grant select, update (retention, updated_at) on public.retention_settings to authenticated;
alter table public.retention_settings enable row level security;
create policy retention_settings_admin_select on public.retention_settings
  for select to authenticated using (exists (
    select 1 from public.users u where u.id = (select auth.uid()) and u.role = 'admin'));
create policy retention_settings_admin_update on public.retention_settings
  for update to authenticated
  using (exists (
    select 1 from public.users u where u.id = (select auth.uid()) and u.role = 'admin'))
  with check (exists (
    select 1 from public.users u where u.id = (select auth.uid()) and u.role = 'admin'));

-- One maintenance run at p_now (the scheduled job passes nothing). In order: rows past their
-- limit in partitions that also hold younger rows are deleted; sessions past theirs that have
-- nothing kept left are deleted; then the partitions of this month and the next three are
-- created and the partitions that hold only rows past the limit are dropped. The partition
-- changes come last and wait at most 5 s for their locks, so that they hold the tables for
-- milliseconds at the end of the run; one that cannot get its lock is left for the next run.
-- Answers what it did, one row per step.
create function private.run_data_maintenance(p_now timestamptz default now())
returns table (action text, target text, row_count bigint)
language plpgsql
set search_path = ''
set timezone = 'UTC'
as $$
declare
  activity record;
  part record;
  cutoff timestamptz;
  session_cutoff timestamptz;
  bounds record;
  affected bigint;
  month date;
  droppable text[] := '{}';
  droppable_table text;
begin
  for activity in
    select s.table_name, case s.table_name when 'activity_heartbeats' then 'recorded_at'
                                           else 'started_at' end as time_column,
           p_now - s.retention as cutoff
    from public.retention_settings s
    where s.table_name in ('activity_heartbeats', 'activity_events')
    order by s.table_name
  loop
    for part in
      select c.oid::regclass as partition, c.relname
      from pg_catalog.pg_inherits i join pg_catalog.pg_class c on c.oid = i.inhrelid
      where i.inhparent = format('public.%I', activity.table_name)::regclass
      order by c.relname
    loop
      bounds := private.partition_bounds(part.partition);
      if bounds.upper_bound is not null and bounds.upper_bound <= activity.cutoff then
        droppable := droppable || part.partition::text;
      elsif bounds.is_default or bounds.lower_bound is null
            or bounds.lower_bound < activity.cutoff then
        execute format('delete from %s where %I < $1', part.partition, activity.time_column)
          using activity.cutoff;
        get diagnostics affected = row_count;
        if affected > 0 then
          action := 'deleted'; target := part.relname; row_count := affected;
          return next;
        end if;
      end if;
    end loop;
  end loop;

  -- Sessions: past their own limit, and nothing of theirs kept. The activity that the partitions
  -- about to be dropped hold is past its limit too, so it does not keep a session.
  select p_now - s.retention into session_cutoff
  from public.retention_settings s where s.table_name = 'work_sessions';
  delete from public.work_sessions w
  where w.started_at < session_cutoff
    and not exists (select 1 from public.activity_events e
                    where e.work_session_id = w.id
                      and e.started_at >= p_now - (select retention from public.retention_settings
                                                   where table_name = 'activity_events'))
    and not exists (select 1 from public.activity_heartbeats h
                    where h.work_session_id = w.id
                      and h.recorded_at >= p_now - (select retention from public.retention_settings
                                                    where table_name = 'activity_heartbeats'));
  get diagnostics affected = row_count;
  if affected > 0 then
    action := 'deleted'; target := 'work_sessions'; row_count := affected;
    return next;
  end if;

  perform pg_catalog.set_config('lock_timeout', '5s', true);
  foreach droppable_table in array array['activity_events', 'activity_heartbeats'] loop
    month := date_trunc('month', p_now)::date;
    while month <= (date_trunc('month', p_now) + interval '3 months')::date loop
      begin
        if private.create_activity_partition(droppable_table, month) then
          action := 'created'; target := format('%s_y%sm%s', droppable_table,
                                                to_char(month, 'YYYY'), to_char(month, 'MM'));
          row_count := null;
          return next;
        end if;
      exception when lock_not_available then
        raise warning 'maintenance: % for % not created (lock timeout); next run', droppable_table, month;
      end;
      month := (month + interval '1 month')::date;
    end loop;
  end loop;
  foreach droppable_table in array droppable loop
    begin
      execute format('drop table %s', droppable_table);
      action := 'dropped'; target := split_part(droppable_table, '.', 2); row_count := null;
      return next;
    exception when lock_not_available then
      raise warning 'maintenance: % not dropped (lock timeout); next run', droppable_table;
    end;
  end loop;
end;
$$;
revoke all on function private.run_data_maintenance(timestamptz) from public;

-- The schedule: every hour, so that nothing outlives its limit by more than an hour. On a hosted
-- project pg_cron is available (Database → Extensions) and enabled here; where it cannot be,
-- this file still applies and says so: run `select private.run_data_maintenance();` every hour
-- by other means.
do $$
begin
  begin
    create extension if not exists pg_cron;
  exception when others then
    raise notice 'pg_cron is not available (%): schedule "select private.run_data_maintenance()" every hour by other means',
      sqlerrm;
    return;
  end;
  perform cron.schedule('corvane-data-maintenance', '7 * * * *',
                        'select private.run_data_maintenance()');
end;
$$;
