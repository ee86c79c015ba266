-- Row-level security: an employee sees and writes only its own rows. Supabase grants every role
-- everything on new public tables by default, so the grants are narrowed first and the policies
-- then decide row by row.

revoke all on public.users, public.work_sessions, public.activity_events,
  public.activity_heartbeats, public.monitoring_policies, public.monitoring_policy_versions,
  public.monitoring_consents from anon, authenticated;

grant all on public.users, public.work_sessions, public.activity_events,
  public.activity_heartbeats, public.monitoring_policies, public.monitoring_policy_versions,
  public.monitoring_consents to service_role;

alter table public.users enable row level security;
alter table public.work_sessions enable row level security;
alter table public.activity_events enable row level security;
alter table public.activity_heartbeats enable row level security;
alter table public.monitoring_policies enable row level security;
alter table public.monitoring_policy_versions enable row level security;
alter table public.monitoring_consents enable row level security;

-- users: one's own row, read only.
grant select on public.users to authenticated;
create policy users_select_own on public.users
  for select to authenticated using (id = (select auth.uid()));

-- work_sessions: read, open and close one's own sessions.
grant select, insert, update on public.work_sessions to authenticated;
create policy work_sessions_select_own on public.work_sessions
  for select to authenticated using (user_id = (select auth.uid()));
create policy work_sessions_insert_own on public.work_sessions
  for insert to authenticated with check (user_id = (select auth.uid()));
create policy work_sessions_update_own on public.work_sessions
  for update to authenticated
  using (user_id = (select auth.uid()))
  with check (user_id = (select auth.uid()));

-- Events and heartbeats belong to a session of the caller. The agent replays inserts as upserts
-- (on conflict do update), which needs the update right on the caller's own rows. The ownership
-- test is written inline (not as a function) so that the planner folds it into each statement;
-- (select auth.uid()) is evaluated once per statement, not per row.
grant select, insert, update on public.activity_events to authenticated;
create policy activity_events_select_own on public.activity_events
  for select to authenticated using (exists (
    select 1 from public.work_sessions s
    where s.id = activity_events.work_session_id and s.user_id = (select auth.uid())));
create policy activity_events_insert_own on public.activity_events
  for insert to authenticated with check (exists (
    select 1 from public.work_sessions s
    where s.id = activity_events.work_session_id and s.user_id = (select auth.uid())));
create policy activity_events_update_own on public.activity_events
  for update to authenticated
  using (exists (
    select 1 from public.work_sessions s
    where s.id = activity_events.work_session_id and s.user_id = (select auth.uid())))
  with check (exists (
    select 1 from public.work_sessions s
    where s.id = activity_events.work_session_id and s.user_id = (select auth.uid())));

grant select, insert, update on public.activity_heartbeats to authenticated;
create policy activity_heartbeats_select_own on public.activity_heartbeats
  for select to authenticated using (exists (
    select 1 from public.work_sessions s
    where s.id = activity_heartbeats.work_session_id and s.user_id = (select auth.uid())));
create policy activity_heartbeats_insert_own on public.activity_heartbeats
  for insert to authenticated with check (exists (
    select 1 from public.work_sessions s
    where s.id = activity_heartbeats.work_session_id and s.user_id = (select auth.uid())));
create policy activity_heartbeats_update_own on public.activity_heartbeats
  for update to authenticated
  using (exists (
    select 1 from public.work_sessions s
    where s.id = activity_heartbeats.work_session_id and s.user_id = (select auth.uid())))
  with check (exists (
    select 1 from public.work_sessions s
    where s.id = activity_heartbeats.work_session_id and s.user_id = (select auth.uid())));

-- Policy documents: readable by every signed-in employee.
grant select on public.monitoring_policies, public.monitoring_policy_versions to authenticated;
create policy monitoring_policies_select on public.monitoring_policies
  for select to authenticated using (true);
create policy monitoring_policy_versions_select on public.monitoring_policy_versions
  for select to authenticated using (true);

-- Consents: one's own, read and signed; never updated, revoked or deleted by the employee.
grant select, insert on public.monitoring_consents to authenticated;
create policy monitoring_consents_select_own on public.monitoring_consents
  for select to authenticated using (user_id = (select auth.uid()));
create policy monitoring_consents_insert_own on public.monitoring_consents
  for insert to authenticated with check (user_id = (select auth.uid()) and revoked_at is null);
