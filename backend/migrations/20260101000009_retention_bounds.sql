-- Lower bounds on the retention periods, and open sessions kept. A period is an interval, so a
-- bare number is seconds: an administrator who writes 6 meaning six months stores six seconds,
-- and the next hourly run would delete every event, heartbeat and session. Activity is now kept
-- at least one day, and sessions at least as long as the activity they hold; a session that is
-- still open is never removed by the maintenance, however old, since its workstation is still
-- writing into it.

-- Periods already stored below the bounds (a mistake that the maintenance acts on within the
-- hour) are raised to them, each named in a notice, so that the constraints below hold from the
-- start and the stored period is the one applied.
do $$
declare
  raised record;
begin
  for raised in
    update public.retention_settings set retention = interval '1 day', updated_at = now()
    where retention < interval '1 day'
    returning table_name
  loop
    raise notice 'retention of % was below one day: raised to 1 day', raised.table_name;
  end loop;
  for raised in
    update public.retention_settings s set retention = a.longest, updated_at = now()
    from (select max(retention) as longest from public.retention_settings
          where table_name in ('activity_events', 'activity_heartbeats')) a
    where s.table_name = 'work_sessions' and s.retention < a.longest
    returning s.table_name, s.retention
  loop
    raise notice 'retention of work_sessions was below its activity''s: raised to %',
      raised.retention;
  end loop;
end;
$$;

alter table public.retention_settings
  add constraint retention_settings_at_least_one_day check (retention >= interval '1 day');

-- Sessions outlast their activity. Checked at the end of each statement, so that one update may
-- change several periods together; in SQL, `set constraints
-- retention_settings_sessions_outlast_activity deferred` moves the check to the commit, for
-- changes made one row at a time. Security definer: the check reads every period, whatever the
-- caller may see.
create function private.check_sessions_outlast_activity()
returns trigger
language plpgsql
security definer
set search_path = ''
as $$
declare
  sessions interval;
  activity interval;
begin
  select s.retention into sessions
  from public.retention_settings s where s.table_name = 'work_sessions';
  select max(s.retention) into activity
  from public.retention_settings s
  where s.table_name in ('activity_events', 'activity_heartbeats');
  if sessions < activity then
    raise exception 'work_sessions cannot be kept for less time than their activity'
      using errcode = 'check_violation',
            detail = format('work_sessions %s, activity_events and activity_heartbeats up to %s',
                            sessions, activity),
            hint = 'lengthen work_sessions first, or shorten the activity first';
  end if;
  return null;
end;
$$;
revoke all on function private.check_sessions_outlast_activity() from public;

create constraint trigger retention_settings_sessions_outlast_activity
  after insert or update on public.retention_settings
  deferrable initially immediate
  for each row execute function private.check_sessions_outlast_activity();

-- The maintenance run as before, except that an open session is never deleted.
create or replace function private.run_data_maintenance(p_now timestamptz default now())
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

  -- Sessions: closed, past their own limit, and nothing of theirs kept. The activity that the
  -- partitions about to be dropped hold is past its limit too, so it does not keep a session.
  select p_now - s.retention into session_cutoff
  from public.retention_settings s where s.table_name = 'work_sessions';
  delete from public.work_sessions w
  where w.ended_at is not null
    and w.started_at < session_cutoff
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
