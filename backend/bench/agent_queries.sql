-- The agent's queries, as the REST layer runs them for one employee (role authenticated, claims
-- in request.jwt.claims, so row-level security is part of each plan), with EXPLAIN ANALYZE. The
-- writes run in a transaction that is rolled back.

select u.id as user_id, 'POSTE-' || split_part(u.email, '@', 1) as hostname,
       (select id from public.work_sessions s where s.user_id = u.id and s.ended_at is null limit 1) as open_id,
       (select id from public.work_sessions s where s.user_id = u.id and s.ended_at is not null
        order by started_at desc limit 1) as closed_id,
       (select id from public.monitoring_policy_versions limit 1) as version_id
from public.users u where u.email like 'year-agent-%' order by u.email limit 1 \gset

begin;
select set_config('request.jwt.claims', json_build_object('sub', :'user_id', 'role', 'authenticated')::text, true);
set local role authenticated;

\echo '-- open-session lookup (get_active_session)'
explain (analyze, costs off, timing off, summary on)
select id, started_at, computer_hostname from public.work_sessions
where user_id = :'user_id' and computer_hostname = :'hostname' and ended_at is null
  and started_at > now() - interval '24 hours'
order by started_at desc limit 1;

\echo '-- orphan watchdog: open sessions of this workstation'
explain (analyze, costs off, timing off, summary on)
select id, started_at from public.work_sessions
where user_id = :'user_id' and computer_hostname = :'hostname' and ended_at is null
order by started_at asc;

\echo '-- orphan watchdog: last event of a session'
explain (analyze, costs off, timing off, summary on)
select ended_at from public.activity_events where work_session_id = :'closed_id'
order by ended_at desc nulls last limit 1;

\echo '-- orphan watchdog: last heartbeat of a session'
explain (analyze, costs off, timing off, summary on)
select recorded_at from public.activity_heartbeats where work_session_id = :'closed_id'
order by recorded_at desc limit 1;

\echo '-- orphan watchdog: compute_session_aggregates (its inner query)'
explain (analyze, costs off, timing off, summary on)
select
  coalesce(sum(e.duration_seconds) filter (where e.event_type = 'app_focus'), 0)::bigint,
  coalesce(sum(e.duration_seconds) filter (where e.event_type = 'idle'), 0)::bigint,
  coalesce(sum(e.duration_seconds) filter (where e.event_type = 'locked'), 0)::bigint
from public.activity_events e
join public.work_sessions s on s.id = e.work_session_id
where e.work_session_id = :'closed_id' and s.user_id = auth.uid();

\echo '-- consent check'
explain (analyze, costs off, timing off, summary on)
select id, user_id, policy_version_id, signed_at from public.monitoring_consents
where user_id = :'user_id' and policy_version_id = :'version_id' and revoked_at is null
order by signed_at desc limit 1;

\echo '-- heartbeat upsert (merge-duplicates on the primary key)'
\if :partitioned
explain (analyze, costs off, timing off, summary on)
insert into public.activity_heartbeats (id, work_session_id, recorded_at, mouse_movements_count,
                                        keyboard_strokes_count)
values (gen_random_uuid(), :'open_id', now(), 10, 20)
on conflict (id, recorded_at) do update set mouse_movements_count = excluded.mouse_movements_count;
\else
explain (analyze, costs off, timing off, summary on)
insert into public.activity_heartbeats (id, work_session_id, recorded_at, mouse_movements_count,
                                        keyboard_strokes_count)
values (gen_random_uuid(), :'open_id', now(), 10, 20)
on conflict (id) do update set mouse_movements_count = excluded.mouse_movements_count;
\endif

\echo '-- the close'
explain (analyze, costs off, timing off, summary on)
update public.work_sessions set ended_at = now(), total_active_seconds = 1
where id = :'open_id';
rollback;
