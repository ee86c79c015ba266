// The hosted service's own client library, supabase-js, against the local stand-in: the calls an
// administrator's script or the agent's flows make must behave as on a hosted project.
// Environment: DEVSTACK_ORIGIN, DEVSTACK_ANON_KEY, and CONFORMANCE_EMAIL / CONFORMANCE_PASSWORD,
// an employee with a users row whose sessions may be signed out.
// Prints one "ok" or "not ok" line per check; exits with 1 when one fails.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";

import { createClient } from "@supabase/supabase-js";
import WebSocket from "ws";

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};

const supabase = createClient(env("DEVSTACK_ORIGIN"), env("DEVSTACK_ANON_KEY"), {
  auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
  realtime: { transport: WebSocket },
});

let failures = 0;
async function check(name, body) {
  try {
    await body();
    console.log(`ok - ${name}`);
  } catch (error) {
    failures += 1;
    console.log(`not ok - ${name}\n  ${String(error?.stack ?? error).replaceAll("\n", "\n  ")}`);
  }
}

const noError = ({ error, ...rest }) => {
  assert.equal(error, null, JSON.stringify(error));
  return rest;
};

const hostname = `conformance-${randomUUID().slice(0, 8)}`;
const sessionRow = (userId, extra = {}) => ({
  id: randomUUID(),
  user_id: userId,
  computer_hostname: hostname,
  ip_address: "10.0.0.8",
  started_at: "2026-12-15T08:00:00+00:00",
  ...extra,
});
const heartbeat = (sessionId, minute) => ({
  id: randomUUID(),
  work_session_id: sessionId,
  recorded_at: `2026-12-15T08:0${minute}:00+00:00`,
  mouse_movements_count: minute,
  keyboard_strokes_count: 10 * minute,
});
const close = {
  ended_at: "2026-12-15T12:00:00+00:00",
  total_active_seconds: 3600,
  total_idle_seconds: 60,
  total_locked_seconds: 0,
};

let user;
let firstSession;
let session;

await check("signInWithPassword", async () => {
  const { data } = noError(
    await supabase.auth.signInWithPassword({
      email: env("CONFORMANCE_EMAIL"),
      password: env("CONFORMANCE_PASSWORD"),
    }),
  );
  assert.ok(data.session.access_token);
  assert.ok(data.session.refresh_token);
  firstSession = data.session;
  user = data.user;
});

await check("auth.getUser", async () => {
  const { data } = noError(await supabase.auth.getUser());
  assert.equal(data.user.id, user.id);
  assert.equal(data.user.email, env("CONFORMANCE_EMAIL"));
});

await check("upsert, and its replay", async () => {
  session = sessionRow(user.id);
  for (let i = 0; i < 2; i += 1) {
    const { status } = noError(await supabase.from("work_sessions").upsert(session));
    assert.equal(status, 201);
  }
});

await check("insert with representation", async () => {
  const rows = [heartbeat(session.id, 1), heartbeat(session.id, 2), heartbeat(session.id, 3)];
  const { data } = noError(await supabase.from("activity_heartbeats").insert(rows).select("id"));
  assert.deepEqual(
    data.map((r) => r.id),
    rows.map((r) => r.id),
  );
});

await check("insert ... select ... single", async () => {
  const row = heartbeat(session.id, 4);
  const { data } = noError(
    await supabase.from("activity_heartbeats").insert(row).select("id, mouse_movements_count").single(),
  );
  assert.deepEqual(data, { id: row.id, mouse_movements_count: 4 });
});

await check("single: one object, or 406 PGRST116", async () => {
  const { data } = noError(
    await supabase.from("work_sessions").select("id, computer_hostname").eq("id", session.id).single(),
  );
  assert.deepEqual(data, { id: session.id, computer_hostname: hostname });
  const missing = await supabase.from("work_sessions").select("id").eq("id", randomUUID()).single();
  assert.equal(missing.status, 406);
  assert.equal(missing.error.code, "PGRST116");
  const several = await supabase
    .from("activity_heartbeats")
    .select("id")
    .eq("work_session_id", session.id)
    .single();
  assert.equal(several.error.code, "PGRST116");
});

await check("maybeSingle", async () => {
  const { data } = noError(
    await supabase.from("work_sessions").select("id").eq("id", randomUUID()).maybeSingle(),
  );
  assert.equal(data, null);
});

await check("count exact with head", async () => {
  const { count, data } = noError(
    await supabase
      .from("activity_heartbeats")
      .select("*", { count: "exact", head: true })
      .eq("work_session_id", session.id),
  );
  assert.equal(count, 4);
  assert.equal(data, null);
});

await check("count exact with a range", async () => {
  const { count, data } = noError(
    await supabase
      .from("activity_heartbeats")
      .select("recorded_at", { count: "exact" })
      .eq("work_session_id", session.id)
      .order("recorded_at", { ascending: false })
      .range(1, 2),
  );
  assert.equal(count, 4);
  assert.deepEqual(
    data.map((r) => r.recorded_at),
    ["2026-12-15T08:03:00+00:00", "2026-12-15T08:02:00+00:00"],
  );
});

await check("filters", async () => {
  const { data } = noError(
    await supabase
      .from("work_sessions")
      .select("id")
      .eq("user_id", user.id)
      .eq("computer_hostname", hostname)
      .is("ended_at", null)
      .gt("started_at", "2026-12-15T07:00:00Z")
      .neq("ip_address", "0.0.0.0")
      .order("started_at", { ascending: false })
      .limit(1),
  );
  assert.deepEqual(data, [{ id: session.id }]);
});

await check("a second open session on the workstation is a 409", async () => {
  const { error, status } = await supabase.from("work_sessions").upsert(sessionRow(user.id));
  assert.equal(status, 409);
  assert.equal(error.code, "23505");
});

await check("rpc", async () => {
  const aggregates = noError(
    await supabase.rpc("compute_session_aggregates", { p_session_id: session.id }),
  );
  assert.deepEqual(aggregates.data, [{ active_seconds: 0, idle_seconds: 0, locked_seconds: 0 }]);
  const pin = noError(await supabase.rpc("verify_admin_pin", { p_pin: "not-a-pin" }));
  assert.equal(pin.data, false);
});

await check("update, and a refused rewrite of the closed session", async () => {
  noError(await supabase.from("work_sessions").update(close).eq("id", session.id));
  const { error } = await supabase
    .from("work_sessions")
    .update({ total_active_seconds: 99999 })
    .eq("id", session.id);
  assert.equal(error.code, "P0001");
  const { data } = noError(
    await supabase.from("work_sessions").select("total_active_seconds").eq("id", session.id).single(),
  );
  assert.equal(data.total_active_seconds, 3600);
});

await check("update ... select ... single", async () => {
  const other = sessionRow(user.id);
  noError(await supabase.from("work_sessions").insert(other));
  const { data } = noError(
    await supabase.from("work_sessions").update(close).eq("id", other.id).select("ended_at").single(),
  );
  assert.equal(data.ended_at, close.ended_at);
});

await check("refreshSession", async () => {
  const { data } = noError(await supabase.auth.refreshSession());
  assert.notEqual(data.session.refresh_token, firstSession.refresh_token);
  const read = noError(await supabase.from("users").select("id").single());
  assert.deepEqual(read.data, { id: user.id });
});

await check("signOut", async () => {
  const refreshToken = (await supabase.auth.getSession()).data.session.refresh_token;
  noError(await supabase.auth.signOut());
  const again = await supabase.auth.refreshSession({ refresh_token: refreshToken });
  assert.equal(again.error?.code, "refresh_token_not_found");
});

console.log(failures === 0 ? "supabase-js conformance: all checks passed" : `${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
