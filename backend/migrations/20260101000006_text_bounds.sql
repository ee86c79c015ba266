-- Upper bounds on the text an employee writes, each well above what the agent sends: window
-- titles and executable names (at most 511 UTF-16 units on Windows), host names (at most 255
-- bytes), addresses, and the consent signature, a PNG data URL of the 800 x 360 signature pad
-- (a few hundred KB, and under 1.6 MB even for an image that does not compress at all).
-- NOT VALID: rows already stored are not checked, so the file applies to a project whatever it
-- holds; every new or changed row is.

alter table public.work_sessions
  add constraint work_sessions_computer_hostname_length
    check (char_length(computer_hostname) <= 255) not valid,
  add constraint work_sessions_ip_address_length
    check (char_length(ip_address) <= 255) not valid;

alter table public.activity_events
  add constraint activity_events_app_name_length
    check (char_length(app_name) <= 1024) not valid,
  add constraint activity_events_window_title_length
    check (char_length(window_title) <= 1024) not valid;

alter table public.monitoring_consents
  add constraint monitoring_consents_signature_length
    check (octet_length(signature_image_url) <= 2097152) not valid,
  add constraint monitoring_consents_computer_hostname_length
    check (char_length(computer_hostname) <= 255) not valid,
  add constraint monitoring_consents_ip_address_length
    check (char_length(ip_address) <= 255) not valid;
