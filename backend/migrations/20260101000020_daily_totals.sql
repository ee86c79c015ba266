-- Daily totals, and the minute-by-minute detail kept only for a period of its own.
--
-- The heartbeats (a minute's input counts) and the events (each application in front, with its
-- window title) are what the day's supervision and the week's review need; past them only the
-- totals serve. The maintenance therefore sums the detail of each day into public.daily_activity
-- and public.daily_applications (no titles), and removes the detail once it is older than the
-- 'detail' period of retention_settings (31 days by default). The totals stay as long as the
-- sessions. The totals are the backend's own sums, never sent by an agent, so they cannot
-- disagree with the rows they come from.
--
-- A day is the local date in the company's time zone (public.privacy_settings). An event that
-- crosses midnight counts in each day for the part of it that lies there, as the employee's own
-- record shows it; a heartbeat counts in the day of its minute.
--
-- A total holds exactly the rows removed so far: each run adds the sums of the rows it removes,
-- so rows delivered late for a day already summed (a workstation back after weeks away) are
-- added at the next run, and a day's figure is always its totals plus whatever detail remains.
--
-- Safe on a live project: the new tables are created empty and nothing is summed here; the next
-- maintenance run sums and removes every day already older than the period.

-- The company's privacy choices: one row, updated by administrators.
create table public.privacy_settings (
  singleton boolean primary key default true check (singleton),
  -- The days of the totals are local dates there (America/Toronto covers Montréal).
  time_zone text not null default 'America/Toronto',
  -- Whether the agents send window titles; when false they send the application's name alone.
  record_window_titles boolean not null default true,
  updated_at timestamptz not null default now()
);

-- A time zone PostgreSQL does not know would stop every maintenance run.
create function private.check_privacy_time_zone()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if not exists (select 1 from pg_catalog.pg_timezone_names where name = new.time_zone) then
    raise exception 'unknown time zone: %', new.time_zone
      using errcode = 'check_violation', hint = 'an IANA name such as America/Toronto';
  end if;
  return new;
end;
$$;
revoke all on function private.check_privacy_time_zone() from public;

create trigger privacy_settings_known_time_zone
  before insert or update of time_zone on public.privacy_settings
  for each row execute function private.check_privacy_time_zone();

insert into public.privacy_settings default values;

create table public.daily_activity (
  user_id uuid not null references public.users (id) on delete cascade,
  computer_hostname text not null,
  day date not null,
  active_seconds bigint not null default 0,
  idle_seconds bigint not null default 0,
  locked_seconds bigint not null default 0,
  call_seconds bigint not null default 0,
  keystrokes bigint not null default 0,
  mouse_movements bigint not null default 0,
  first_activity_at timestamptz,
  last_activity_at timestamptz,
  updated_at timestamptz not null default now(),
  primary key (user_id, computer_hostname, day)
);
create index daily_activity_day on public.daily_activity (day);

create table public.daily_applications (
  user_id uuid not null references public.users (id) on delete cascade,
  computer_hostname text not null,
  day date not null,
  app_name text not null,
  seconds bigint not null default 0,
  primary key (user_id, computer_hostname, day, app_name)
);
create index daily_applications_day on public.daily_applications (day);

-- Row-level security: everyone signed in reads the privacy choices (the agent reads whether to
-- send titles; the employee is told what is kept), administrators change them. The totals are
-- read as the rows they sum: one's own, and every row for administrators. Nobody writes a total
-- over the API.
revoke all on public.privacy_settings, public.daily_activity, public.daily_applications
  from anon, authenticated;
grant all on public.privacy_settings, public.daily_activity, public.daily_applications
  to service_role;
alter table public.privacy_settings enable row level security;
alter table public.daily_activity enable row level security;
alter table public.daily_applications enable row level security;

grant select, update (time_zone, record_window_titles, updated_at) on public.privacy_settings
  to authenticated;
create policy privacy_settings_select on public.privacy_settings
  for select to authenticated using (true);
create policy privacy_settings_admin_update on public.privacy_settings
  for update to authenticated
  using (exists (
    select 1 from public.users u where u.id = (select auth.uid()) and u.role = 'admin'))
  with check (exists (
    select 1 from public.users u where u.id = (select auth.uid()) and u.role = 'admin'));

grant select on public.daily_activity, public.daily_applications to authenticated;
create policy daily_activity_select_own_or_admin on public.daily_activity
  for select to authenticated using (
    user_id = (select auth.uid())
    or exists (select 1 from public.users u where u.id = (select auth.uid()) and u.role = 'admin'));
create policy daily_applications_select_own_or_admin on public.daily_applications
  for select to authenticated using (
    user_id = (select auth.uid())
    or exists (select 1 from public.users u where u.id = (select auth.uid()) and u.role = 'admin'));

-- The detail period: a row of retention_settings, at least a week (a day's supervision and a
-- week's review need that much) and at most the activity tables' period (past it the detail is
-- gone anyway, and a longer period would read as a promise). 31 days by default; a project whose
-- activity is kept less starts with that shorter period.
alter table public.retention_settings drop constraint retention_settings_table_name_check;
alter table public.retention_settings add constraint retention_settings_table_name_check
  check (table_name in ('work_sessions', 'activity_events', 'activity_heartbeats', 'detail'));

insert into public.retention_settings (table_name, retention)
select 'detail', least(interval '31 days', min(retention))
from public.retention_settings where table_name in ('activity_events', 'activity_heartbeats');

do $$
declare
  stored interval := (select retention from public.retention_settings where table_name = 'detail');
begin
  if stored < interval '7 days' then
    raise notice 'the activity is kept %: the detail period starts at that, below its week; lengthen the activity to change it',
      stored;
  end if;
end;
$$;

-- Not valid: a project whose activity is kept less than a week keeps its shorter period until an
-- administrator changes it; every change is checked.
alter table public.retention_settings
  add constraint retention_settings_detail_at_least_a_week
  check (table_name <> 'detail' or retention >= interval '7 days') not valid;

-- The detail is never kept longer than the activity tables hold it: checked whichever row
-- changes, at the end of the statement (deferrable, as the sessions' bound).
create function private.check_detail_within_activity()
returns trigger
language plpgsql
security definer
set search_path = ''
as $$
declare
  detail_period interval;
  activity_period interval;
begin
  select s.retention into detail_period
  from public.retention_settings s where s.table_name = 'detail';
  select min(s.retention) into activity_period
  from public.retention_settings s
  where s.table_name in ('activity_events', 'activity_heartbeats');
  if detail_period > activity_period then
    raise exception 'the detail cannot be kept longer than the activity tables keep it'
      using errcode = 'check_violation',
            detail = format('detail %s, activity_events and activity_heartbeats from %s',
                            detail_period, activity_period),
            hint = 'shorten the detail first, or lengthen the activity first';
  end if;
  return null;
end;
$$;
revoke all on function private.check_detail_within_activity() from public;

create constraint trigger retention_settings_detail_within_activity
  after insert or update on public.retention_settings
  deferrable initially immediate
  for each row execute function private.check_detail_within_activity();

-- Sums the detail older than the period into the daily tables, then removes it, in the caller's
-- transaction. In order: the rows about to go are taken aside (the heartbeats before the first
-- local midnight past the period, the events that end by then, and whatever the activity's own
-- retention is about to remove, so that nothing leaves unsummed); their sums are added to the totals; the totals are
-- checked to have grown by exactly those sums (an error here rolls everything back and removes
-- nothing); then exactly those rows are deleted. Rows that arrive meanwhile are not among them
-- and wait for the next run. Answers one row per step, as the maintenance run does.
create function private.summarize_detail(p_now timestamptz)
returns table (action text, target text, row_count bigint)
language plpgsql
set search_path = ''
set timezone = 'UTC'
as $$
declare
  zone text := (select p.time_zone from public.privacy_settings p limit 1);
  detail_cutoff timestamptz;
  heartbeats_cutoff timestamptz;
  events_cutoff timestamptz;
  affected bigint;
  mismatched bigint;
begin
  zone := coalesce(zone, 'America/Toronto');
  -- The first local midnight past the period: whole days go, never a part of one.
  select (((p_now at time zone zone) - s.retention)::date::timestamp) at time zone zone
    into detail_cutoff
  from public.retention_settings s where s.table_name = 'detail';
  if detail_cutoff is null then
    return;
  end if;
  -- Whatever the activity's own retention is about to remove goes through the totals too.
  select greatest(p_now - s.retention, detail_cutoff) into heartbeats_cutoff
  from public.retention_settings s where s.table_name = 'activity_heartbeats';
  heartbeats_cutoff := coalesce(heartbeats_cutoff, detail_cutoff);
  select p_now - s.retention into events_cutoff
  from public.retention_settings s where s.table_name = 'activity_events';

  -- One run at a time: two would sum the same rows twice.
  perform pg_catalog.pg_advisory_xact_lock(pg_catalog.hashtext('corvane summarize_detail'));

  drop table if exists pg_temp.detail_heartbeats, pg_temp.detail_events, pg_temp.detail_event_days,
    pg_temp.detail_sums, pg_temp.detail_app_sums, pg_temp.detail_before, pg_temp.detail_app_before;

  create temporary table detail_heartbeats on commit drop as
  select h.id, h.recorded_at, s.user_id, s.computer_hostname,
         (h.recorded_at at time zone zone)::date as day,
         h.keyboard_strokes_count, h.mouse_movements_count
  from public.activity_heartbeats h
  join public.work_sessions s on s.id = h.work_session_id
  where h.recorded_at < heartbeats_cutoff;

  create temporary table detail_events on commit drop as
  select e.id, e.started_at, e.ended_at, e.event_type, coalesce(e.app_name, '?') as app_name,
         e.duration_seconds, s.user_id, s.computer_hostname
  from public.activity_events e
  join public.work_sessions s on s.id = e.work_session_id
  where (e.started_at < detail_cutoff and e.ended_at <= detail_cutoff)
     or e.started_at < events_cutoff;

  -- Each event's seconds in each local day it touches: all of it when it lies within the day,
  -- else its overlap with the day, and never more in all than its own duration (a span longer
  -- than its duration, a clock far off, gives the days in order what the duration holds).
  create temporary table detail_event_days on commit drop as
  select user_id, computer_hostname, day, event_type, app_name,
         greatest(least(overlap, duration_seconds - coalesce(sum(overlap) over (
                    partition by id, started_at order by day
                    rows between unbounded preceding and 1 preceding), 0)), 0) as seconds,
         from_at, to_at
  from (
    select e.id, e.started_at, e.user_id, e.computer_hostname, d.day, e.event_type, e.app_name,
           e.duration_seconds,
           case when e.started_at >= d.day_start and e.ended_at <= d.day_end then e.duration_seconds
                else floor(extract(epoch from least(e.ended_at, d.day_end)
                                              - greatest(e.started_at, d.day_start)))::bigint
           end as overlap,
           greatest(e.started_at, d.day_start) as from_at,
           least(e.ended_at, d.day_end) as to_at
    from pg_temp.detail_events e
    cross join lateral (
      select g::date as day, (g::date::timestamp at time zone zone) as day_start,
             ((g::date + 1)::timestamp at time zone zone) as day_end
      from pg_catalog.generate_series((e.started_at at time zone zone)::date::timestamp,
                                      (e.ended_at at time zone zone)::date::timestamp,
                                      interval '1 day') g) d
  ) by_day;
  delete from pg_temp.detail_event_days where seconds <= 0;

  create temporary table detail_sums on commit drop as
  select user_id, computer_hostname, day,
         sum(active)::bigint as active_seconds, sum(idle)::bigint as idle_seconds,
         sum(locked)::bigint as locked_seconds, sum(calls)::bigint as call_seconds,
         sum(keys)::bigint as keystrokes, sum(mouse)::bigint as mouse_movements,
         min(first_at) as first_activity_at, max(last_at) as last_activity_at
  from (
    select user_id, computer_hostname, day,
           case when event_type = 'app_focus' then seconds else 0 end as active,
           case when event_type = 'idle' then seconds else 0 end as idle,
           case when event_type = 'locked' then seconds else 0 end as locked,
           case when event_type = 'call' then seconds else 0 end as calls,
           0 as keys, 0 as mouse,
           case when event_type in ('app_focus', 'call') then from_at end as first_at,
           case when event_type in ('app_focus', 'call') then to_at end as last_at
    from pg_temp.detail_event_days
    union all
    select user_id, computer_hostname, day, 0, 0, 0, 0,
           keyboard_strokes_count, mouse_movements_count, recorded_at, recorded_at
    from pg_temp.detail_heartbeats
  ) summed
  group by user_id, computer_hostname, day;

  create temporary table detail_app_sums on commit drop as
  select user_id, computer_hostname, day, app_name, sum(seconds)::bigint as seconds
  from pg_temp.detail_event_days
  where event_type = 'app_focus'
  group by user_id, computer_hostname, day, app_name;

  create temporary table detail_before on commit drop as
  select d.* from public.daily_activity d
  join pg_temp.detail_sums s
    on s.user_id = d.user_id and s.computer_hostname = d.computer_hostname and s.day = d.day;
  create temporary table detail_app_before on commit drop as
  select d.* from public.daily_applications d
  join pg_temp.detail_app_sums s
    on s.user_id = d.user_id and s.computer_hostname = d.computer_hostname and s.day = d.day
   and s.app_name = d.app_name;

  insert into public.daily_activity as d
    (user_id, computer_hostname, day, active_seconds, idle_seconds, locked_seconds, call_seconds,
     keystrokes, mouse_movements, first_activity_at, last_activity_at)
  select user_id, computer_hostname, day, active_seconds, idle_seconds, locked_seconds,
         call_seconds, keystrokes, mouse_movements, first_activity_at, last_activity_at
  from pg_temp.detail_sums
  on conflict (user_id, computer_hostname, day) do update set
    active_seconds = d.active_seconds + excluded.active_seconds,
    idle_seconds = d.idle_seconds + excluded.idle_seconds,
    locked_seconds = d.locked_seconds + excluded.locked_seconds,
    call_seconds = d.call_seconds + excluded.call_seconds,
    keystrokes = d.keystrokes + excluded.keystrokes,
    mouse_movements = d.mouse_movements + excluded.mouse_movements,
    first_activity_at = least(d.first_activity_at, excluded.first_activity_at),
    last_activity_at = greatest(d.last_activity_at, excluded.last_activity_at),
    updated_at = now();
  get diagnostics affected = row_count;
  if affected > 0 then
    action := 'summed'; target := 'daily_activity'; row_count := affected;
    return next;
  end if;

  insert into public.daily_applications as d
    (user_id, computer_hostname, day, app_name, seconds)
  select user_id, computer_hostname, day, app_name, seconds from pg_temp.detail_app_sums
  on conflict (user_id, computer_hostname, day, app_name) do update set
    seconds = d.seconds + excluded.seconds;
  get diagnostics affected = row_count;
  if affected > 0 then
    action := 'summed'; target := 'daily_applications'; row_count := affected;
    return next;
  end if;

  -- The totals hold the rows about to go, before any of them goes.
  select count(*) into mismatched
  from pg_temp.detail_sums s
  left join public.daily_activity d
    on d.user_id = s.user_id and d.computer_hostname = s.computer_hostname and d.day = s.day
  left join pg_temp.detail_before b
    on b.user_id = s.user_id and b.computer_hostname = s.computer_hostname and b.day = s.day
  where d.user_id is null
     or d.active_seconds <> coalesce(b.active_seconds, 0) + s.active_seconds
     or d.idle_seconds <> coalesce(b.idle_seconds, 0) + s.idle_seconds
     or d.locked_seconds <> coalesce(b.locked_seconds, 0) + s.locked_seconds
     or d.call_seconds <> coalesce(b.call_seconds, 0) + s.call_seconds
     or d.keystrokes <> coalesce(b.keystrokes, 0) + s.keystrokes
     or d.mouse_movements <> coalesce(b.mouse_movements, 0) + s.mouse_movements;
  select mismatched + count(*) into mismatched
  from pg_temp.detail_app_sums s
  left join public.daily_applications d
    on d.user_id = s.user_id and d.computer_hostname = s.computer_hostname and d.day = s.day
   and d.app_name = s.app_name
  left join pg_temp.detail_app_before b
    on b.user_id = s.user_id and b.computer_hostname = s.computer_hostname and b.day = s.day
   and b.app_name = s.app_name
  where d.user_id is null or d.seconds <> coalesce(b.seconds, 0) + s.seconds;
  if mismatched > 0 then
    raise exception 'daily totals do not hold the detail about to be removed (% days)', mismatched
      using hint = 'nothing was removed';
  end if;

  delete from public.activity_heartbeats h using pg_temp.detail_heartbeats r
  where h.id = r.id and h.recorded_at = r.recorded_at;
  get diagnostics affected = row_count;
  if affected > 0 then
    action := 'deleted'; target := 'activity_heartbeats detail'; row_count := affected;
    return next;
  end if;
  delete from public.activity_events e using pg_temp.detail_events r
  where e.id = r.id and e.started_at = r.started_at;
  get diagnostics affected = row_count;
  if affected > 0 then
    action := 'deleted'; target := 'activity_events detail'; row_count := affected;
    return next;
  end if;

  drop table pg_temp.detail_heartbeats, pg_temp.detail_events, pg_temp.detail_event_days,
    pg_temp.detail_sums, pg_temp.detail_app_sums, pg_temp.detail_before, pg_temp.detail_app_before;
end;
$$;
revoke all on function private.summarize_detail(timestamptz) from public;

-- The maintenance run: first the detail is summed and removed; then, as before, the activity past
-- its own period (already summed and removed by the first step, which leaves the partitions to
-- drop empty), the sessions, the totals with the sessions, and the partitions.
create or replace function private.run_data_maintenance(p_now timestamptz default now())
returns table (action text, target text, row_count bigint)
language plpgsql
set search_path = ''
set timezone = 'UTC'
as $$
declare
  activity record;
  part record;
  session_cutoff timestamptz;
  zone text := coalesce((select p.time_zone from public.privacy_settings p limit 1),
                        'America/Toronto');
  bounds record;
  affected bigint;
  month date;
  droppable text[] := '{}';
  droppable_table text;
begin
  return query select * from private.summarize_detail(p_now);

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

  -- The totals go with the sessions: the days before the sessions' limit.
  delete from public.daily_activity d where d.day < (session_cutoff at time zone zone)::date;
  get diagnostics affected = row_count;
  if affected > 0 then
    action := 'deleted'; target := 'daily_activity'; row_count := affected;
    return next;
  end if;
  delete from public.daily_applications d where d.day < (session_cutoff at time zone zone)::date;
  get diagnostics affected = row_count;
  if affected > 0 then
    action := 'deleted'; target := 'daily_applications'; row_count := affected;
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

-- What an employee is told of the detail period (the retention periods are administrators' to
-- read): the number of days after which the minute-by-minute detail is removed.
create function public.detail_retention_days()
returns integer
language sql
stable
security definer
set search_path = ''
as $$
  select floor(extract(epoch from s.retention) / 86400)::integer
  from public.retention_settings s where s.table_name = 'detail';
$$;
revoke all on function public.detail_retention_days() from public;
grant execute on function public.detail_retention_days() to authenticated, service_role;
