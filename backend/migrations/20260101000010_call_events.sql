-- "call" events: a stretch without keyboard or mouse input during which a microphone was in use,
-- counted as active time. The agent records its start, end and duration, never which
-- application captured. Row-level security and the written-once guard are those of every
-- activity event: the policies and trigger are the table's, whatever the event type.
--
-- The list of types is a check constraint on the partitioned table and, where an old table was
-- attached as a partition with a check of its own, on that partition as well: both are replaced.
-- The new list only adds a value, so every stored row satisfies it; it is added without a scan
-- (NOT VALID), since validating would read every row under this file's lock for nothing.

do $$
declare
  partition_name regclass;
begin
  alter table public.activity_events drop constraint activity_events_event_type_check;
  for partition_name in
    select c.conrelid::regclass from pg_catalog.pg_constraint c
    join pg_catalog.pg_inherits i on i.inhrelid = c.conrelid
    where i.inhparent = 'public.activity_events'::regclass
      and c.conname = 'activity_events_event_type_check'
  loop
    execute format('alter table %s drop constraint activity_events_event_type_check', partition_name);
  end loop;
end;
$$;

alter table public.activity_events
  add constraint activity_events_event_type_check
  check (event_type in ('idle', 'locked', 'app_focus', 'call')) not valid;
