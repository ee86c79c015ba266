#include "commands/consent_commands.h"

#include <fmt/format.h>

#include "backend/http_client.h"
#include "backend/json_rows.h"
#include "backend/request_parts.h"
#include "backend/url_encoding.h"
#include "util/time_format.h"

namespace corvane {
namespace {

std::unexpected<std::string> command_error(std::string text) {
  return std::unexpected(std::move(text));
}

// The outcome of one read: the decoded array, or the failure to put in the command's text.
enum class ReadFailure { Network, Reading, Decoding };
struct ReadError {
  ReadFailure failure;
  std::string detail;
  std::string body;  // the body text, when it was read
};

// GETs `path_and_query` and decodes the body as a JSON array whatever the status, so that an
// error object from the backend surfaces as a decoding failure.
std::expected<nlohmann::json, ReadError> read_rows(const BackendConfig& backend,
                                                   const HttpClient& client,
                                                   std::string_view access_token,
                                                   const std::string& path_and_query) {
  const HttpRequest request{HttpMethod::Get, backend_url(backend, path_and_query),
                            authenticated_headers(backend, access_token), std::nullopt};
  auto response = client.send(request);
  if (!response) return std::unexpected(ReadError{ReadFailure::Network, response.error(), {}});
  auto rows = decode_rows(*response);
  if (!rows) {
    RowsError& e = rows.error();
    return std::unexpected(
        ReadError{e.failure == RowsFailure::Reading ? ReadFailure::Reading : ReadFailure::Decoding,
                  std::move(e.detail), std::move(e.body)});
  }
  return std::move(*rows);
}

// get_active_policy's texts for one of its two reads ("policies", "versions").
std::string policy_read_error(std::string_view what, const ReadError& e) {
  switch (e.failure) {
    case ReadFailure::Network:
      return fmt::format("Erreur réseau ({}) : {}", what, e.detail);
    case ReadFailure::Reading:
      return fmt::format("Erreur lecture body ({}) : {}", what, e.detail);
    case ReadFailure::Decoding:
      break;
  }
  return fmt::format("Erreur parsing {} : {} \u2014 body: {}", what, e.detail,
                     excerpt(e.body, 200));
}

std::optional<std::string> text_member(const nlohmann::json& row, const char* name) {
  if (!row.is_object()) return std::nullopt;
  const auto it = row.find(name);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string newest_active_version_query(std::string_view policy_id, std::string_view select) {
  return fmt::format(
      "/rest/v1/monitoring_policy_versions?policy_id=eq.{}&is_active=eq.true&select={}"
      "&order=created_at.desc&limit=1",
      percent_encode(policy_id), select);
}

// The consent-form version a consent must name: the current one, or when the form has none, the
// newest active version, the same one get_active_policy shows for signing. Nothing when there is
// no such version.
std::expected<std::optional<std::string>, std::string> consent_form_version(
    const BackendConfig& backend, const HttpClient& client, std::string_view access_token) {
  const auto read_error = [](const ReadError& e) {
    if (e.failure == ReadFailure::Network) return "Erreur réseau (consent version) : " + e.detail;
    return "Erreur parsing : " + e.detail;
  };
  auto policies = read_rows(backend, client, access_token,
                            "/rest/v1/monitoring_policies?document_type=eq.consent_form"
                            "&select=id,current_version_id");
  if (!policies) return std::unexpected(read_error(policies.error()));
  if (policies->empty()) return std::nullopt;
  const auto& policy = policies->front();
  if (auto current = text_member(policy, "current_version_id")) return current;
  const auto policy_id = text_member(policy, "id");
  if (!policy_id) return std::nullopt;
  auto versions =
      read_rows(backend, client, access_token, newest_active_version_query(*policy_id, "id"));
  if (!versions) return std::unexpected(read_error(versions.error()));
  if (versions->empty()) return std::nullopt;
  return text_member(versions->front(), "id");
}

}  // namespace

CommandResult get_active_policy(const BackendConfig& backend, std::string_view access_token,
                                std::string_view policy_type) {
  auto client = HttpClient::create(backend);
  if (!client) return command_error("Erreur réseau (policies) : " + client.error());
  auto policies = read_rows(
      backend, *client, access_token,
      fmt::format("/rest/v1/monitoring_policies?document_type=eq.{}&select=id,current_version_id",
                  percent_encode(policy_type)));
  if (!policies) return command_error(policy_read_error("policies", policies.error()));
  if (policies->empty())
    return command_error(fmt::format("Politique '{}' introuvable", policy_type));
  const auto& policy = policies->front();
  const auto policy_id = text_member(policy, "id");
  if (!policy_id) return command_error("Champ 'id' manquant dans monitoring_policies");

  constexpr std::string_view kVersionColumns = "id,version_number,content_markdown,change_notes";
  const auto current = text_member(policy, "current_version_id");
  const std::string query =
      current ? fmt::format("/rest/v1/monitoring_policy_versions?id=eq.{}&select={}",
                            percent_encode(*current), kVersionColumns)
              : newest_active_version_query(*policy_id, kVersionColumns);
  auto versions = read_rows(backend, *client, access_token, query);
  if (!versions) return command_error(policy_read_error("versions", versions.error()));
  if (versions->empty()) return command_error("Aucune version active trouvée");

  const auto& version = versions->front();
  nlohmann::ordered_json out;
  out["id"] = text_member(version, "id").value_or("");
  out["policy_type"] = std::string(policy_type);
  out["version_number"] = text_member(version, "version_number").value_or("1.0");
  out["content"] = text_member(version, "content_markdown").value_or("");
  out["change_notes"] = text_member(version, "change_notes").value_or("");
  return out;
}

CommandResult check_consent(const BackendConfig& backend, std::string_view access_token,
                            std::string_view user_id) {
  auto client = HttpClient::create(backend);
  if (!client) return command_error("Erreur réseau (consent version) : " + client.error());
  auto version = consent_form_version(backend, *client, access_token);
  if (!version) return command_error(version.error());
  if (!*version) return nullptr;

  auto consents =
      read_rows(backend, *client, access_token,
                fmt::format("/rest/v1/monitoring_consents?user_id=eq.{}&policy_version_id=eq.{}"
                            "&revoked_at=is.null&select=id,user_id,policy_version_id,signed_at"
                            "&order=signed_at.desc&limit=1",
                            percent_encode(user_id), percent_encode(**version)));
  if (!consents) {
    if (consents.error().failure == ReadFailure::Network) {
      return command_error("Erreur réseau (consents) : " + consents.error().detail);
    }
    return command_error("Erreur parsing consents : " + consents.error().detail);
  }
  std::vector<nlohmann::ordered_json> records;
  for (const auto& row : *consents) {
    const auto id = text_member(row, "id");
    const auto row_user = text_member(row, "user_id");
    const auto row_version = text_member(row, "policy_version_id");
    if (!id || !row_user || !row_version) {
      return command_error(
          "Erreur parsing consents : a consent row lacks id, user_id or policy_version_id as text");
    }
    nlohmann::ordered_json record;
    record["id"] = *id;
    record["user_id"] = *row_user;
    record["policy_version_id"] = *row_version;
    const auto signed_at = row.find("signed_at");
    if (signed_at == row.end() || signed_at->is_null()) {
      record["signed_at"] = nullptr;
    } else if (signed_at->is_string()) {
      record["signed_at"] = signed_at->get<std::string>();
    } else {
      return command_error(
          fmt::format("Erreur parsing consents : signed_at is {}, expected text or null",
                      signed_at->type_name()));
    }
    records.push_back(std::move(record));
  }
  if (records.empty()) return nullptr;
  return records.front();
}

CommandResult submit_consent(const BackendConfig& backend, const Clock& clock,
                             std::string_view access_token, const ConsentArgs& consent) {
  const std::string signed_at = format_rfc3339_utc(clock.now_utc());
  auto client = HttpClient::create(backend);
  if (!client) return command_error("Erreur réseau : " + client.error());
  const nlohmann::json body = {
      {"user_id", std::string(consent.user_id)},
      {"policy_version_id", std::string(consent.policy_version_id)},
      {"signature_image_url", std::string(consent.signature_data)},
      {"computer_hostname", std::string(consent.hostname)},
      {"ip_address", std::string(consent.ip_address)},
      {"signed_at", signed_at},
  };
  const HttpRequest request{
      HttpMethod::Post, backend_url(backend, "/rest/v1/monitoring_consents?select=id"),
      authenticated_json_headers(backend, access_token, "return=representation"),
      compact_json(body)};
  auto response = client->send(request);
  if (!response) return command_error("Erreur réseau : " + response.error());
  const std::string text = body_text_or_empty(*response);
  if (response->status < 200 || response->status > 299) {
    return command_error("Erreur soumission consentement : " + text);
  }
  auto json = decode_json(text);
  if (!json) return command_error("Erreur parsing consent : " + json.error());
  if (!json->is_array()) {
    return command_error(
        fmt::format("Erreur parsing consent : expected a JSON array, got {}", json->type_name()));
  }
  if (json->empty()) return std::string();
  return text_member(json->front(), "id").value_or("");
}

void register_consent_commands(CommandTable& table, BackendConfig backend, const Clock& clock,
                               std::shared_ptr<CredentialVault> vault) {
  // A definite answer only: a failed check says nothing about the consent kept.
  const auto keep_consent = [vault](std::string_view user_id,
                                    const std::optional<StoredConsent>& consent) {
    if (vault) (void)vault->identity().save_consent(user_id, consent);
  };
  table.add({"get_active_policy",
             {"accessToken", "policyType"},
             RunMode::Async,
             [backend](const CommandArgs& a) {
               return get_active_policy(backend, a["accessToken"], a["policyType"]);
             }});
  table.add({"check_consent",
             {"accessToken", "userId"},
             RunMode::Async,
             [backend, keep_consent](const CommandArgs& a) {
               auto answer = check_consent(backend, a["accessToken"], a["userId"]);
               if (answer) {
                 std::optional<StoredConsent> consent;
                 if (answer->is_object()) {
                   consent = StoredConsent{(*answer)["id"].get<std::string>(),
                                           (*answer)["policy_version_id"].get<std::string>()};
                 }
                 keep_consent(a["userId"], consent);
               }
               return answer;
             }});
  table.add({"submit_consent",
             {"accessToken", "userId", "policyVersionId", "signatureData", "hostname", "ipAddress"},
             RunMode::Async,
             [backend, &clock, keep_consent](const CommandArgs& a) {
               auto answer = submit_consent(backend, clock, a["accessToken"],
                                            {a["userId"], a["policyVersionId"], a["signatureData"],
                                             a["hostname"], a["ipAddress"]});
               if (answer && answer->is_string() && !answer->get<std::string>().empty()) {
                 keep_consent(a["userId"],
                              StoredConsent{answer->get<std::string>(), a["policyVersionId"]});
               }
               return answer;
             }});
}

}  // namespace corvane
