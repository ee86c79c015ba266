-- Tables of the Corvane Duzorirod agent. Ids of sessions, events and heartbeats are chosen by the
-- agent (random UUIDs) so that a replayed insert lands on the same row.

create extension if not exists pgcrypto with schema extensions;

create table public.users (
  id uuid primary key references auth.users (id) on delete cascade,
  email text not null,
  full_name text not null,
  role text not null default 'employee' check (role in ('employee', 'admin')),
  created_at timestamptz not null default now()
);

create table public.work_sessions (
  id uuid primary key,
  user_id uuid not null references public.users (id) on delete cascade,
  computer_hostname text not null,
  ip_address text,
  started_at timestamptz not null,
  ended_at timestamptz,
  total_active_seconds bigint not null default 0,
  total_idle_seconds bigint not null default 0,
  total_locked_seconds bigint not null default 0,
  created_at timestamptz not null default now()
);

-- One open session per user and workstation. The agent's conflict recovery relies on the 409 that
-- a second open session gets, even when it is inserted with a new id as an upsert.
create unique index work_sessions_one_open_per_workstation
  on public.work_sessions (user_id, computer_hostname)
  where ended_at is null;

create index work_sessions_user_started on public.work_sessions (user_id, started_at desc);

create table public.activity_events (
  id uuid primary key,
  work_session_id uuid not null references public.work_sessions (id) on delete cascade,
  event_type text not null check (event_type in ('idle', 'locked', 'app_focus')),
  app_name text,
  window_title text,
  started_at timestamptz not null,
  ended_at timestamptz not null,
  duration_seconds bigint not null,
  created_at timestamptz not null default now()
);

create index activity_events_session_ended on public.activity_events (work_session_id, ended_at desc);

create table public.activity_heartbeats (
  id uuid primary key,
  work_session_id uuid not null references public.work_sessions (id) on delete cascade,
  recorded_at timestamptz not null,
  mouse_movements_count bigint not null default 0,
  keyboard_strokes_count bigint not null default 0,
  created_at timestamptz not null default now()
);

create index activity_heartbeats_session_recorded
  on public.activity_heartbeats (work_session_id, recorded_at desc);

create table public.monitoring_policies (
  id uuid primary key default gen_random_uuid(),
  document_type text not null unique check (document_type in ('policy', 'consent_form')),
  title text not null,
  current_version_id uuid,
  created_at timestamptz not null default now()
);

create table public.monitoring_policy_versions (
  id uuid primary key default gen_random_uuid(),
  policy_id uuid not null references public.monitoring_policies (id) on delete cascade,
  version_number text not null,
  content_markdown text not null,
  change_notes text,
  is_active boolean not null default true,
  created_at timestamptz not null default now(),
  unique (policy_id, version_number)
);

alter table public.monitoring_policies
  add constraint monitoring_policies_current_version_fkey
  foreign key (current_version_id) references public.monitoring_policy_versions (id)
  on delete set null;

create table public.monitoring_consents (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references public.users (id) on delete cascade,
  policy_version_id uuid not null references public.monitoring_policy_versions (id),
  signature_image_url text not null,
  computer_hostname text,
  ip_address text,
  signed_at timestamptz not null default now(),
  revoked_at timestamptz,
  created_at timestamptz not null default now()
);

create index monitoring_consents_user_version
  on public.monitoring_consents (user_id, policy_version_id, signed_at desc);
