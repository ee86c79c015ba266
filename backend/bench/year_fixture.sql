-- A year of a smaller fleet, generated in SQL on a project migrated up to before the partitioned
-- activity tables: :agents employees, each with one workstation and one session per working day
-- (Monday to Friday, 08:00-17:00 UTC) over the :months months before today, 480 heartbeats and 60
-- events per session (app focus, an idle period an hour, a lock every two hours), a signed consent,
-- and today's session still open. The indexes are dropped while loading and built again after it
-- (the same indexes as the migrations make), and foreign keys are not checked row by row. Rows
-- are stored in time order, day by day, as the agents' inserts would store them (the lateral
-- series keep each session's rows after the session, in the sessions' order).

set session_replication_role = replica;
set maintenance_work_mem = '1GB';

alter table public.activity_heartbeats drop constraint activity_heartbeats_pkey;
drop index public.activity_heartbeats_session_recorded;
alter table public.activity_events drop constraint activity_events_pkey;
drop index public.activity_events_session_ended;

insert into auth.users (id, email, encrypted_password)
select gen_random_uuid(), format('year-agent-%s@corvane.test', n), 'not-a-password'
from generate_series(1, :agents) n;
insert into public.users (id, email, full_name)
select id, email, 'Agent ' || split_part(email, '@', 1) from auth.users
where email like 'year-agent-%';

insert into public.monitoring_policies (document_type, title) values ('consent_form', 'Formulaire');
insert into public.monitoring_policy_versions (policy_id, version_number, content_markdown)
select id, '1.0', '# Formulaire' from public.monitoring_policies;
update public.monitoring_policies set current_version_id = (select id from public.monitoring_policy_versions);
insert into public.monitoring_consents (user_id, policy_version_id, signature_image_url, computer_hostname,
                                        signed_at)
select u.id, v.id, 'data:image/png;base64,' || repeat('A', 20000), 'POSTE-' || u.email,
       now() - make_interval(months => :months)
from public.users u, public.monitoring_policy_versions v;

create temporary table working_days as
select d::date as day
from generate_series(date_trunc('day', now()) - make_interval(months => :months),
                     date_trunc('day', now()) - interval '1 day', interval '1 day') d
where extract(isodow from d) < 6;

insert into public.work_sessions (id, user_id, computer_hostname, ip_address, started_at, ended_at,
                                  total_active_seconds, total_idle_seconds, total_locked_seconds)
select gen_random_uuid(), u.id, 'POSTE-' || split_part(u.email, '@', 1), '10.20.0.7',
       d.day + time '08:00', d.day + time '17:00', 26880, 3600, 1920
from public.users u, working_days d
order by d.day, u.id;
-- Today's session, still open.
insert into public.work_sessions (id, user_id, computer_hostname, ip_address, started_at)
select gen_random_uuid(), u.id, 'POSTE-' || split_part(u.email, '@', 1), '10.20.0.7',
       date_trunc('day', now()) + time '08:00'
from public.users u;

insert into public.activity_heartbeats (id, work_session_id, recorded_at, mouse_movements_count,
                                        keyboard_strokes_count)
select gen_random_uuid(), s.id, s.started_at + m * interval '1 minute', (m * 37) % 900, (m * 53) % 400
from public.work_sessions s
cross join lateral generate_series(1, 480 + 0 * extract(epoch from s.started_at)::int) m
where s.ended_at is not null;

insert into public.activity_events (id, work_session_id, event_type, app_name, window_title,
                                    started_at, ended_at, duration_seconds)
select gen_random_uuid(), s.id,
       case when k % 8 = 0 then 'idle' when k % 16 = 4 then 'locked' else 'app_focus' end,
       case when k % 8 = 0 or k % 16 = 4 then null
            else (array['excel.exe', 'outlook.exe', 'chrome.exe', 'teams.exe', 'code.exe'])[k % 5 + 1] end,
       case when k % 8 = 0 or k % 16 = 4 then null else 'Budget 2027 - trimestre ' || k % 4 end,
       s.started_at + (k - 1) * interval '8 minutes', s.started_at + k * interval '8 minutes', 480
from public.work_sessions s
cross join lateral generate_series(1, 60 + 0 * extract(epoch from s.started_at)::int) k
where s.ended_at is not null;

alter table public.activity_heartbeats add constraint activity_heartbeats_pkey primary key (id);
create index activity_heartbeats_session_recorded
  on public.activity_heartbeats (work_session_id, recorded_at desc);
alter table public.activity_events add constraint activity_events_pkey primary key (id);
create index activity_events_session_ended on public.activity_events (work_session_id, ended_at desc);

reset session_replication_role;
