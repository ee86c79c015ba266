"""Nothing in a request changes what SQL runs: names are checked, values are bound."""

import unittest
import uuid

from stack import new_employee, new_session, quote, request, sql

HOSTILE_VALUES = [
    "x' or '1'='1",
    "a,b,c",
    "'); delete from work_sessions; --",
    "\"quoted\" name",
    "100%_done\\",
    "$1",
]


class FilterValueTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.employee = new_employee()
        cls.sessions = {value: new_session(cls.employee, hostname=value)
                        for value in HOSTILE_VALUES}

    def test_hostile_values_match_only_themselves(self):
        for value, session_id in self.sessions.items():
            reply = request("GET", f"/rest/v1/work_sessions?computer_hostname=eq.{quote(value)}"
                            "&select=id,computer_hostname", token=self.employee.token)
            self.assertEqual(reply.json(), [{"id": session_id, "computer_hostname": value}], value)
        self.assertEqual(sql("select count(*) from work_sessions where user_id = :'a0'"
                             " and computer_hostname <> 'body-test'", self.employee.id),
                         [[str(len(HOSTILE_VALUES))]])

    def test_hostile_values_in_typed_columns_are_input_errors(self):
        for value in HOSTILE_VALUES:
            reply = request("GET", f"/rest/v1/work_sessions?id=eq.{quote(value)}",
                            token=self.employee.token)
            self.assertEqual((reply.status, reply.json()["code"]), (400, "22P02"), value)
        reply = request("PATCH", f"/rest/v1/work_sessions?id=eq.{quote(HOSTILE_VALUES[2])}",
                        {"ip_address": "1.1.1.1"}, token=self.employee.token)
        self.assertEqual(reply.status, 400)

    def test_hostile_values_in_bodies_are_stored_verbatim(self):
        session_id = str(uuid.uuid4())
        value = HOSTILE_VALUES[2]
        reply = request("POST", "/rest/v1/work_sessions", {
            "id": session_id, "user_id": self.employee.id, "computer_hostname": "body-test",
            "ip_address": value, "started_at": "2026-12-15T08:00:00+00:00"},
            token=self.employee.token)
        self.assertEqual(reply.status, 201)
        self.assertEqual(sql("select ip_address from work_sessions where id = :'a0'", session_id),
                         [[value]])


class NameTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.employee = new_employee()
        new_session(cls.employee)

    def test_names_outside_the_catalog_are_refused(self):
        cases = [
            ("GET", "/rest/v1/" + quote("work_sessions; drop table users"), 404, "PGRST205"),
            ("GET", "/rest/v1/" + quote('users"--'), 404, "PGRST205"),
            ("GET", "/rest/v1/pg_authid", 404, "PGRST205"),
            ("GET", "/rest/v1/work_sessions?select=" + quote('id,"x'), 400, "42703"),
            ("GET", "/rest/v1/work_sessions?select=" + quote("id,(select 1)"), 400, "42703"),
            ("GET", "/rest/v1/work_sessions?order=" + quote("id;select 1"), 400, "42703"),
            ("GET", "/rest/v1/work_sessions?order=id.desc" + quote(" limit 1"), 400, "PGRST100"),
            ("GET", "/rest/v1/work_sessions?" + quote("1=1 or id") + "=eq.x", 400, "42703"),
            ("GET", "/rest/v1/work_sessions?id=" + quote("in.(1) or true"), 400, "PGRST100"),
            ("GET", "/rest/v1/work_sessions?ended_at=is." + quote("null or true"), 400,
             "PGRST100"),
            ("GET", "/rest/v1/work_sessions?limit=" + quote("1; select 1"), 400, "PGRST100"),
            ("POST", "/rest/v1/rpc/" + quote("verify_admin_pin(1);--"), 404, "PGRST202"),
        ]
        for method, path, status, code in cases:
            reply = request(method, path, {} if method == "POST" else None,
                            token=self.employee.token)
            self.assertEqual((reply.status, reply.json().get("code")), (status, code), path)
        self.assertEqual(sql("select to_regclass('public.users') is not null"), [["t"]])

    def test_supported_query_forms(self):
        employee = new_employee()
        older = new_session(employee, hostname="A", started_at="2026-12-15T07:00:00+00:00")
        newer = new_session(employee, hostname="B", started_at="2026-12-15T09:00:00+00:00")
        request("PATCH", f"/rest/v1/work_sessions?id=eq.{older}",
                {"ended_at": "2026-12-15T08:00:00+00:00"}, token=employee.token)
        base = f"/rest/v1/work_sessions?user_id=eq.{employee.id}&select=id"
        cases = [
            ("&order=started_at.asc", [older, newer]),
            ("&order=started_at.desc", [newer, older]),
            ("&order=ended_at.desc.nullslast", [older, newer]),
            ("&order=ended_at.desc", [newer, older]),
            ("&order=started_at.desc&limit=1", [newer]),
            ("&ended_at=is.null", [newer]),
            ("&ended_at=not.is.null", [older]),
            ("&started_at=gt.2026-12-15T08:00:00Z", [newer]),
            ("&started_at=gt.2026-12-15T10:00:00Z", []),
            ("&computer_hostname=neq.A", [newer]),
        ]
        for query, expected in cases:
            reply = request("GET", base + query, token=employee.token)
            self.assertEqual([r["id"] for r in reply.json()], expected, query)


if __name__ == "__main__":
    unittest.main()
