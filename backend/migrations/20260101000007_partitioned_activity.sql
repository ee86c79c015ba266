-- activity_heartbeats and activity_events become tables partitioned by month on their time
-- (recorded_at, started_at), so that retention drops whole months instead of deleting rows one
-- by one. The rows stay where they are: each existing table becomes the partition of everything
-- before the first month boundary after its newest row (at least the next month), and monthly
-- partitions follow from there. Partitions live in the private schema, which no API role can
-- reach; the REST interface sees the parent tables only, with the same columns, grants, policies
-- and triggers as before.
--
-- The primary key of a partitioned table must hold the partition key, so it becomes (id, time).
-- The agent's upserts (merge-duplicates on the primary key) replay a row with the same id and the
-- same time, and land on the same row as before. That an id is still unique across times is kept
-- by a trigger: an insert whose id exists with another time is refused, as an update of the
-- stored row would have been (the written-once error for the API roles, a unique violation for
-- the others).
--
-- Locks: each old table is locked (access exclusive) from its conversion to the end of this
-- file. What takes time under that lock is building the (id, time) unique index and the time
-- index on the old rows, and the scan that checks they all lie before the boundary. On a large
-- live project, build the two indexes and a validated check of the boundary first, without
-- blocking (backend/README.md gives the statements); this file then reuses them and holds its
-- lock for catalog changes alone.

create schema if not exists private;
revoke all on schema private from public, anon, authenticated;

-- The time bounds of a partition (null for minvalue, maxvalue or the default partition).
create function private.partition_bounds(p_partition regclass,
                                         out lower_bound timestamptz, out upper_bound timestamptz,
                                         out is_default boolean)
language plpgsql
stable
set search_path = ''
set timezone = 'UTC'
as $$
declare
  bound text := pg_catalog.pg_get_expr(
    (select c.relpartbound from pg_catalog.pg_class c where c.oid = p_partition), p_partition);
begin
  is_default := bound = 'DEFAULT';
  lower_bound := (regexp_match(bound, 'FROM \(''([^'']*)''\)'))[1]::timestamptz;
  upper_bound := (regexp_match(bound, 'TO \(''([^'']*)''\)'))[1]::timestamptz;
end;
$$;
revoke all on function private.partition_bounds(regclass) from public;

-- One month's partition of an activity table, created when missing. Rows that the default
-- partition holds for that month are moved into it.
create function private.create_activity_partition(p_table text, p_month date)
returns boolean
language plpgsql
set search_path = ''
set timezone = 'UTC'
as $$
declare
  time_column text := case p_table when 'activity_heartbeats' then 'recorded_at'
                                   when 'activity_events' then 'started_at' end;
  month_start date := date_trunc('month', p_month)::date;
  month_end date := (date_trunc('month', p_month) + interval '1 month')::date;
  partition_name text := format('%s_y%sm%s', p_table, to_char(month_start, 'YYYY'),
                                to_char(month_start, 'MM'));
  default_name text := p_table || '_default';
  stray bigint;
begin
  if time_column is null then
    raise exception 'not a partitioned activity table: %', p_table;
  end if;
  if exists (select 1 from pg_catalog.pg_inherits i,
                     lateral private.partition_bounds(i.inhrelid::regclass) b
             where i.inhparent = format('public.%I', p_table)::regclass and not b.is_default
               and coalesce(b.lower_bound < month_end, true)
               and coalesce(b.upper_bound > month_start, true)) then
    return false;
  end if;
  -- A month that no partition covers (a clock far off, or a month before the first partition)
  -- went to the default partition; its rows move to the new partition.
  execute format('select count(*) from private.%I where %I >= $1 and %I < $2',
                 default_name, time_column, time_column)
    into stray using month_start::timestamptz, month_end::timestamptz;
  if stray > 0 then
    execute format('create temporary table stray_rows on commit drop as
                      with moved as (delete from private.%I where %I >= $1 and %I < $2 returning *)
                      select * from moved', default_name, time_column, time_column)
      using month_start::timestamptz, month_end::timestamptz;
  end if;
  execute format('create table private.%I partition of public.%I for values from (%L) to (%L)',
                 partition_name, p_table, month_start::timestamptz, month_end::timestamptz);
  execute format('alter table private.%I enable row level security', partition_name);
  if stray > 0 then
    execute format('insert into private.%I select * from pg_temp.stray_rows', partition_name);
    drop table pg_temp.stray_rows;
  end if;
  return true;
end;
$$;
revoke all on function private.create_activity_partition(text, date) from public;

-- The written-once error names the table the API sees, not the partition that the trigger fires on.
create or replace function private.refuse_rewrite_of_recorded_activity()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if current_user not in ('anon', 'authenticated') or new is not distinct from old then
    return new;
  end if;
  raise exception 'recorded activity cannot be changed'
    using detail = format('%s rows are written once; only an identical replay of the insert is accepted',
                          coalesce(tg_argv[0], tg_table_name));
end;
$$;

-- An id is unique across times. The advisory lock makes two concurrent inserts of one id wait
-- for each other, so that the second sees the first. Security definer: the check sees every
-- row, whoever inserts.
create function private.keep_activity_id_unique()
returns trigger
language plpgsql
security definer
set search_path = ''
as $$
declare
  clash boolean;
begin
  perform pg_advisory_xact_lock(hashtext(tg_argv[0]), hashtext(new.id::text));
  if tg_argv[0] = 'activity_heartbeats' then
    select exists (select 1 from public.activity_heartbeats h
                   where h.id = new.id and h.recorded_at <> new.recorded_at) into clash;
  else
    select exists (select 1 from public.activity_events e
                   where e.id = new.id and e.started_at <> new.started_at) into clash;
  end if;
  if not clash then
    return new;
  end if;
  -- current_user is this function's owner here; the caller's role is the role setting.
  if current_setting('role', true) in ('anon', 'authenticated') then
    raise exception 'recorded activity cannot be changed'
      using detail = format('%s rows are written once; only an identical replay of the insert is accepted',
                            tg_argv[0]);
  end if;
  raise exception 'duplicate key value violates unique constraint "%_pkey"', tg_argv[0]
    using errcode = 'unique_violation', detail = format('Key (id)=(%s) already exists.', new.id);
end;
$$;
revoke all on function private.keep_activity_id_unique() from public;

-- Turns public.<p_table> into a partitioned table whose first partition is the old table.
create function private.partition_activity_table(p_table text, p_time_column text,
                                                 p_session_index_column text)
returns void
language plpgsql
set search_path = ''
set timezone = 'UTC'
as $$
declare
  newest timestamptz;
  prepared timestamptz;
  boundary date;
  legacy text;
  month date;
  check_name text;
  check_definition text;
begin
  -- A validated check "<table>_before_partitions" (time < the first day of a month), added
  -- beforehand, gives the boundary and spares the attach below its scan of the old rows.
  select (regexp_match(pg_catalog.pg_get_constraintdef(c.oid),
                       '< ''([^'']+)''::timestamp with time zone'))[1]::timestamptz
    into prepared
  from pg_catalog.pg_constraint c
  where c.conrelid = format('public.%I', p_table)::regclass
    and c.conname = p_table || '_before_partitions' and c.contype = 'c' and c.convalidated;
  if prepared is not null then
    if prepared <> date_trunc('month', prepared) then
      raise exception '%_before_partitions must bound the time by the first day of a month', p_table;
    end if;
    boundary := prepared::date;
  else
    -- The newest row is looked for before the lock, while writes go on: only a row written in
    -- between with a time past the boundary (a clock months ahead) could make the attach below
    -- fail, and then the whole file is rolled back and can be run again.
    execute format('select max(%I) from public.%I', p_time_column, p_table) into newest;
    boundary := (date_trunc('month', greatest(now(), coalesce(newest, now())))
                 + interval '1 month')::date;
  end if;
  execute format('lock table public.%I in access exclusive mode', p_table);
  legacy := format('%s_before_y%sm%s', p_table, to_char(boundary, 'YYYY'), to_char(boundary, 'MM'));

  -- The parent's unique and time indexes, on the old rows (reused when built beforehand).
  execute format('create unique index if not exists %I on public.%I (id, %I)',
                 p_table || '_id_time_key', p_table, p_time_column);
  execute format('create index if not exists %I on public.%I using brin (%I)',
                 p_table || '_time_brin', p_table, p_time_column);

  -- The old table steps aside, with its own triggers and policies, which the parent takes over.
  execute format('drop trigger %I on public.%I', p_table || '_written_once', p_table);
  execute format('drop policy %I on public.%I', p_table || '_select_own', p_table);
  execute format('drop policy %I on public.%I', p_table || '_insert_own', p_table);
  execute format('drop policy %I on public.%I', p_table || '_update_own', p_table);
  execute format('alter table public.%I set schema private', p_table);
  execute format('alter table private.%I rename to %I', p_table, legacy);
  -- Its primary key becomes (id, time), on the index built above.
  execute format('alter table private.%I drop constraint %I, add constraint %I primary key using index %I',
                 legacy, p_table || '_pkey', legacy || '_pkey', p_table || '_id_time_key');
  execute format('alter index private.%I rename to %I',
                 p_table || '_time_brin', legacy || '_time_brin');
  execute format('alter index private.%I rename to %I',
                 p_table || '_session_' || replace(p_session_index_column, '_at', ''),
                 legacy || '_session_' || replace(p_session_index_column, '_at', ''));
  execute format('revoke all on private.%I from anon, authenticated', legacy);

  execute format('create table public.%I (like private.%I including defaults)
                  partition by range (%I)', p_table, legacy, p_time_column);
  -- The old table's checks, validated or not as they were (a text bound added NOT VALID stays so).
  for check_name, check_definition in
    select conname, pg_get_constraintdef(oid) from pg_catalog.pg_constraint
    where conrelid = format('private.%I', legacy)::regclass and contype = 'c'
      and conname <> p_table || '_before_partitions'
    order by conname
  loop
    execute format('alter table public.%I add constraint %I %s', p_table, check_name, check_definition);
  end loop;
  execute format('alter table public.%I add constraint %I primary key (id, %I)',
                 p_table, p_table || '_pkey', p_time_column);
  execute format('alter table public.%I add constraint %I foreign key (work_session_id)
                  references public.work_sessions (id) on delete cascade',
                 p_table, p_table || '_work_session_id_fkey');
  execute format('create index %I on public.%I (work_session_id, %I desc)',
                 p_table || '_session_' || replace(p_session_index_column, '_at', ''),
                 p_table, p_session_index_column);
  execute format('create index %I on public.%I using brin (%I)',
                 p_table || '_time_brin', p_table, p_time_column);

  execute format('alter table public.%I attach partition private.%I
                  for values from (minvalue) to (%L)', p_table, legacy, boundary::timestamptz);
  execute format('create table private.%I partition of public.%I default',
                 p_table || '_default', p_table);
  execute format('alter table private.%I enable row level security', p_table || '_default');
  month := boundary;
  while month < (date_trunc('month', now()) + interval '4 months')::date loop
    perform private.create_activity_partition(p_table, month);
    month := (month + interval '1 month')::date;
  end loop;

  -- What the API sees, as before.
  execute format('revoke all on public.%I from anon, authenticated', p_table);
  execute format('grant all on public.%I to service_role', p_table);
  execute format('grant select, insert, update on public.%I to authenticated', p_table);
  execute format('alter table public.%I enable row level security', p_table);
  execute format($p$create policy %I on public.%I for select to authenticated using (exists (
                    select 1 from public.work_sessions s
                    where s.id = %I.work_session_id and s.user_id = (select auth.uid())))$p$,
                 p_table || '_select_own', p_table, p_table);
  execute format($p$create policy %I on public.%I for insert to authenticated with check (exists (
                    select 1 from public.work_sessions s
                    where s.id = %I.work_session_id and s.user_id = (select auth.uid())))$p$,
                 p_table || '_insert_own', p_table, p_table);
  execute format($p$create policy %I on public.%I for update to authenticated
                    using (exists (
                      select 1 from public.work_sessions s
                      where s.id = %I.work_session_id and s.user_id = (select auth.uid())))
                    with check (exists (
                      select 1 from public.work_sessions s
                      where s.id = %I.work_session_id and s.user_id = (select auth.uid())))$p$,
                 p_table || '_update_own', p_table, p_table, p_table);
  execute format('create trigger %I before update on public.%I for each row
                  execute function private.refuse_rewrite_of_recorded_activity(%L)',
                 p_table || '_written_once', p_table, p_table);
  execute format('create trigger %I before insert on public.%I for each row
                  execute function private.keep_activity_id_unique(%L)',
                 p_table || '_id_unique', p_table, p_table);
end;
$$;

select private.partition_activity_table('activity_heartbeats', 'recorded_at', 'recorded_at');
select private.partition_activity_table('activity_events', 'started_at', 'ended_at');
drop function private.partition_activity_table(text, text, text);
