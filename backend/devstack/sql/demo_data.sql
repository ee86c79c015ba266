-- Demo data of the stand-in. psql variables: demo_email, demo_password, norow_email,
-- norow_password, admin_pin.

select devstack.create_user(:'demo_email', :'demo_password', 'Camille Martin', 'employee');
-- An account that can sign in but has no users row (the agent refuses it).
select devstack.create_auth_user(:'norow_email', :'norow_password');
select public.set_admin_pin(:'admin_pin');

insert into public.monitoring_policies (document_type, title)
values ('policy', 'Politique de suivi du temps de travail');

insert into public.monitoring_policy_versions (policy_id, version_number, content_markdown,
                                               change_notes)
select id, '1.0', $md$# Politique de suivi du temps de travail

Cette politique décrit comment **Corvane Duzorirod** mesure le temps de travail sur les postes
de l'entreprise.

## Ce qui est enregistré

- le début et la fin de chaque session de travail ;
- les périodes d'inactivité et de verrouillage du poste ;
- le nombre de frappes et de mouvements de souris par minute, **jamais** leur contenu ;
- le nom de l'application au premier plan et le titre de sa fenêtre ;
- le fait qu'un micro est en service (un appel, une visioconférence), pour que ce temps sans
  clavier ni souris compte comme du temps de présence : **jamais** le son, ni l'application qui
  utilise le micro.

## Ce qui n'est pas enregistré

1. Le texte saisi au clavier.
2. Les captures d'écran.
3. Les titres de fenêtres des navigations privées.
4. Le son capté par un micro, et quelle application l'utilise.

## Conservation

| Donnée | Durée de conservation |
|---|---|
| Sessions de travail | 12 mois |
| Événements d'activité | 6 mois |
| Signatures de consentement | durée du contrat |

## Vos droits

Vous pouvez consulter, rectifier ou faire effacer vos données. Voir le
[site de la CNIL](https://www.cnil.fr/fr/les-droits-pour-maitriser-vos-donnees-personnelles)
ou écrire au délégué à la protection des données.
$md$, 'Première version'
from public.monitoring_policies where document_type = 'policy';

insert into public.monitoring_policies (document_type, title)
values ('consent_form', 'Formulaire de consentement');

insert into public.monitoring_policy_versions (policy_id, version_number, content_markdown,
                                               change_notes)
select id, '1.0', $md$# Formulaire de consentement

Je soussigné(e) reconnais avoir lu la
[politique de suivi du temps de travail](https://intranet.corvane.example/politique-suivi)
et j'accepte que :

- mes sessions de travail sur ce poste soient enregistrées ;
- les périodes d'activité, d'inactivité et de verrouillage soient mesurées ;
- l'application au premier plan soit relevée ;
- l'utilisation d'un micro soit notée (jamais le son, ni l'application qui l'utilise).

## Récapitulatif

| Élément | Enregistré |
|---|---|
| Durées d'activité | oui |
| Contenu saisi | non |
| Son du micro | non |
| Captures d'écran | non |

Je peux retirer mon consentement à tout moment auprès des ressources humaines.
$md$, 'Première version'
from public.monitoring_policies where document_type = 'consent_form';

update public.monitoring_policies p set current_version_id = v.id
from public.monitoring_policy_versions v
where v.policy_id = p.id and v.version_number = '1.0';
