-- Recorded activity is written once. The agent replays its inserts as upserts (which needs the
-- update right on the caller's own rows) and closes its sessions with a PATCH, so the employee's
-- role keeps the update right; these triggers narrow what an update by the API roles (anon,
-- authenticated) may change:
--   activity_events, activity_heartbeats: nothing (an identical replay is accepted);
--   work_sessions: id, owner, workstation, address and start never change; an open session
--   changes only by being closed, which sets the end and the totals once; a closed session
--   changes only by an identical replay.
-- Administrators (the service role, the SQL editor) are not restricted.

create function private.refuse_rewrite_of_recorded_activity()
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
                          tg_table_name);
end;
$$;

create trigger activity_events_written_once
  before update on public.activity_events
  for each row execute function private.refuse_rewrite_of_recorded_activity();

create trigger activity_heartbeats_written_once
  before update on public.activity_heartbeats
  for each row execute function private.refuse_rewrite_of_recorded_activity();

create function private.limit_work_session_updates()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if current_user not in ('anon', 'authenticated') or new is not distinct from old then
    return new;
  end if;
  if (new.id, new.user_id, new.computer_hostname, new.ip_address, new.started_at, new.created_at)
     is distinct from
     (old.id, old.user_id, old.computer_hostname, old.ip_address, old.started_at, old.created_at) then
    raise exception 'the owner, workstation, address and start of a work session cannot be changed';
  end if;
  if old.ended_at is not null then
    raise exception 'a closed work session cannot be changed'
      using detail = 'its end and totals were set when it was closed';
  end if;
  if new.ended_at is null then
    raise exception 'an open work session changes only by being closed'
      using hint = 'send ended_at with the totals';
  end if;
  return new;
end;
$$;

create trigger work_sessions_limited_updates
  before update on public.work_sessions
  for each row execute function private.limit_work_session_updates();
