-- Helpers of the stand-in for tests and administrators. On a hosted project an administrator
-- creates users from the dashboard instead (see backend/README.md).

create schema if not exists devstack;

-- An auth user with a bcrypt password ($2a$, the form pgcrypto compares), no users row.
create or replace function devstack.create_auth_user(p_email text, p_password text)
returns uuid
language sql
volatile
set search_path = ''
as $$
  insert into auth.users (email, encrypted_password)
  values (lower(p_email), extensions.crypt(p_password, extensions.gen_salt('bf', 6)))
  returning id;
$$;

-- An auth user and its users row.
create or replace function devstack.create_user(
  p_email text, p_password text, p_full_name text, p_role text)
returns uuid
language plpgsql
volatile
set search_path = ''
as $$
declare
  new_id uuid := devstack.create_auth_user(p_email, p_password);
begin
  insert into public.users (id, email, full_name, role)
  values (new_id, lower(p_email), p_full_name, coalesce(p_role, 'employee'));
  return new_id;
end;
$$;

-- Forgets the wrong administrator-PIN guesses of every user (tests that exercise the lockout
-- call it so that later runs start clean).
create or replace function devstack.clear_admin_pin_failures()
returns void
language sql
volatile
set search_path = ''
as $$
  delete from private.admin_pin_failures;
$$;
