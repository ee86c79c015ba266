#include "record/refusal_reason.h"

#include <charconv>

namespace corvane {

std::string refusal_reason(std::string_view last_error) {
  if (last_error.starts_with("Network error")) {
    return "Le serveur n'a pas pu être joint ; l'envoi sera retenté.";
  }
  if (last_error.find("matched no row") != std::string_view::npos) {
    return "La séance à mettre à jour est introuvable sur le serveur.";
  }
  int status = 0;
  if (last_error.starts_with("HTTP ")) {
    const auto digits = last_error.substr(5, 3);
    std::from_chars(digits.data(), digits.data() + digits.size(), status);
  }
  if (status == 401 || status == 403) {
    return "Le serveur a refusé l'accès : la connexion avait expiré ou n'y donnait pas droit.";
  }
  if (status == 409) return "Le serveur a signalé un conflit avec une donnée qu'il détient déjà.";
  if (status >= 400 && status < 500) return "Le serveur a refusé la donnée comme non valide.";
  if (status >= 500) return "Le serveur a rencontré une erreur ; l'envoi sera retenté.";
  return "L'envoi a échoué pour une raison inconnue.";
}

}  // namespace corvane
