-- A year of one employee (:user): a session per working day (Monday to Friday, 08:00-17:00 UTC)
-- over the twelve months before today, 480 heartbeats and 60 events a session (application
-- focus with titles, an idle period every ten events), and a signed consent. Written as the
-- database superuser, triggers and foreign keys left out as for a bulk load.
set session_replication_role = replica;

insert into public.work_sessions (id, user_id, computer_hostname, ip_address, started_at, ended_at,
                                  total_active_seconds, total_idle_seconds, total_locked_seconds)
select gen_random_uuid(), :'user', 'POSTE-BENCH', '10.20.0.7', d + time '08:00', d + time '17:00',
       25920, 2880, 0
from generate_series(date_trunc('day', now()) - interval '12 months',
                     date_trunc('day', now()) - interval '1 day', interval '1 day') d
where extract(isodow from d) < 6;

insert into public.activity_heartbeats (id, work_session_id, recorded_at, mouse_movements_count,
                                        keyboard_strokes_count)
select gen_random_uuid(), s.id, s.started_at + m * interval '1 minute', (m * 37) % 900,
       (m * 53) % 400
from public.work_sessions s cross join generate_series(1, 480) m
where s.user_id = :'user';

insert into public.activity_events (id, work_session_id, event_type, app_name, window_title,
                                    started_at, ended_at, duration_seconds)
select gen_random_uuid(), s.id,
       case when k % 10 = 9 then 'idle' else 'app_focus' end,
       case when k % 10 = 9 then null else (array['firefox', 'code', 'libreoffice', 'slack'])[k % 4 + 1] end,
       case when k % 10 = 9 then null else format('Document %s, « révision %s »', k % 7, k) end,
       s.started_at + k * interval '9 minutes', s.started_at + k * interval '9 minutes' + interval '8 minutes',
       480
from public.work_sessions s cross join generate_series(0, 59) k
where s.user_id = :'user';

insert into public.monitoring_consents (user_id, policy_version_id, signature_image_url,
                                        computer_hostname, signed_at)
select :'user', current_version_id, 'data:image/png;base64,' || repeat('A', 20000), 'POSTE-BENCH',
       now() - interval '12 months'
from public.monitoring_policies where document_type = 'consent_form';

set session_replication_role = origin;
analyze public.work_sessions;
analyze public.activity_events;
analyze public.activity_heartbeats;
