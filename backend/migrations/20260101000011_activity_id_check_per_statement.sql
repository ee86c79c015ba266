-- That an activity id is unique across times is checked once per insert statement instead of
-- once per row. The row trigger ran a PL/pgSQL call and a probe of every partition for each row,
-- half of what a 50-row insert costs; the statement trigger looks up all the inserted ids in one
-- query. The rule and its errors stay as they were:
--   - an insert whose id is stored with another time is refused, with the written-once error for
--     the API roles (anon, authenticated) and a unique violation for the others;
--   - two transactions inserting one id with different times cannot both pass: each takes an
--     advisory lock per id before it looks, held to its end, and under read committed the look
--     that follows the lock sees what the other committed. The locks are taken in one order, so
--     that two batches sharing ids wait for each other instead of deadlocking.
-- An identical replay (same id, same time) still lands on the stored row through the primary key
-- and is not an inserted row here.

create function private.keep_inserted_activity_ids_unique()
returns trigger
language plpgsql
security definer
set search_path = ''
as $$
declare
  clash uuid;
begin
  perform pg_advisory_xact_lock(hashtext(tg_argv[0]), ids.key)
  from (select distinct hashtext(n.id::text) as key from inserted_rows n order by 1) ids;
  if tg_argv[0] = 'activity_heartbeats' then
    select n.id into clash
    from inserted_rows n
    join public.activity_heartbeats h on h.id = n.id and h.recorded_at <> n.recorded_at
    limit 1;
  else
    select n.id into clash
    from inserted_rows n
    join public.activity_events e on e.id = n.id and e.started_at <> n.started_at
    limit 1;
  end if;
  if clash is null then
    return null;
  end if;
  -- current_user is this function's owner here; the caller's role is the role setting.
  if current_setting('role', true) in ('anon', 'authenticated') then
    raise exception 'recorded activity cannot be changed'
      using detail = format('%s rows are written once; only an identical replay of the insert is accepted',
                            tg_argv[0]);
  end if;
  raise exception 'duplicate key value violates unique constraint "%_pkey"', tg_argv[0]
    using errcode = 'unique_violation', detail = format('Key (id)=(%s) already exists.', clash);
end;
$$;
revoke all on function private.keep_inserted_activity_ids_unique() from public;

drop trigger activity_heartbeats_id_unique on public.activity_heartbeats;
drop trigger activity_events_id_unique on public.activity_events;
drop function private.keep_activity_id_unique();

create trigger activity_heartbeats_id_unique
  after insert on public.activity_heartbeats
  referencing new table as inserted_rows
  for each statement execute function private.keep_inserted_activity_ids_unique('activity_heartbeats');

create trigger activity_events_id_unique
  after insert on public.activity_events
  referencing new table as inserted_rows
  for each statement execute function private.keep_inserted_activity_ids_unique('activity_events');
