-- Reuse interval of rotated refresh tokens: each rotated token keeps its successor, sealed with a
-- key derived from the rotated token itself, so that only whoever presents the rotated token can
-- be handed its successor again (tokens are otherwise stored only as digests).
alter table auth.refresh_tokens add column successor_sealed text;
