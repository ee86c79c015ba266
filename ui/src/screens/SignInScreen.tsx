import { useEffect, useRef, useState, type FormEvent } from "react";
import { Eye, EyeOff, LogIn, Shield } from "lucide-react";
import { Spinner } from "../components/Spinner";
import { notifyFailure, notifySuccess } from "../notify";
import { signInFailureText } from "../signInFailureText";
import { authStore } from "../store/authStore";
import "./SignInScreen.css";

// The browser's own rule for an e-mail field, checked here so that the message is the page's, in French.
const EMAIL_FORM =
  /^[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?(?:\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*$/;

export function SignInScreen() {
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [passwordShown, setPasswordShown] = useState(false);
  const [busy, setBusy] = useState(false);
  const [emailInvalid, setEmailInvalid] = useState(false);
  const [refusals, setRefusals] = useState(0);
  const emailRef = useRef<HTMLInputElement>(null);
  const passwordRef = useRef<HTMLInputElement>(null);

  // The fields were disabled during the attempt, which dropped the focus; give it back once they
  // are enabled again.
  useEffect(() => {
    if (refusals === 0) return;
    passwordRef.current?.focus();
    passwordRef.current?.select();
  }, [refusals]);

  async function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    if (!email || !password || busy) return;
    if (!EMAIL_FORM.test(email)) {
      setEmailInvalid(true);
      emailRef.current?.focus();
      return;
    }
    setBusy(true);
    try {
      await authStore.getState().signIn(email, password);
      notifySuccess("Connexion réussie");
    } catch (error) {
      notifyFailure(signInFailureText(error), "Erreur de connexion");
      setRefusals((n) => n + 1);
    } finally {
      setBusy(false);
    }
  }

  return (
    <div className="signin">
      <div className="signin-column">
        <div className="signin-mark">
          <Shield size={32} />
        </div>
        <h1 className="signin-title">Corvane Duzorirod</h1>
        <p className="signin-subtitle">Agent de surveillance informatique</p>

        <form className="signin-form" noValidate onSubmit={submit}>
          <label className="signin-label" htmlFor="signin-email">
            Courriel
          </label>
          <input
            ref={emailRef}
            id="signin-email"
            className="input"
            type="email"
            autoComplete="username"
            placeholder="prenom.nom@entreprise.ca"
            autoFocus
            required
            disabled={busy}
            aria-invalid={emailInvalid || undefined}
            aria-describedby={emailInvalid ? "signin-email-error" : undefined}
            value={email}
            onChange={(e) => {
              setEmail(e.target.value);
              setEmailInvalid(false);
            }}
          />
          {emailInvalid && (
            <p id="signin-email-error" className="signin-field-error" role="alert">
              Entrez une adresse courriel valide, par exemple prenom.nom@entreprise.ca
            </p>
          )}

          <label className="signin-label signin-label-next" htmlFor="signin-password">
            Mot de passe
          </label>
          <div className="signin-password">
            <input
              ref={passwordRef}
              id="signin-password"
              className="input"
              type={passwordShown ? "text" : "password"}
              autoComplete="current-password"
              placeholder="Mot de passe"
              required
              disabled={busy}
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
            <button
              type="button"
              className="icon-button signin-eye"
              aria-label={passwordShown ? "Masquer le mot de passe" : "Afficher le mot de passe"}
              aria-pressed={passwordShown}
              onClick={() => setPasswordShown((shown) => !shown)}
            >
              {passwordShown ? <EyeOff size={18} /> : <Eye size={18} />}
            </button>
          </div>

          <button
            type="submit"
            className="btn-primary signin-submit"
            aria-label="Se connecter"
            disabled={busy || !email || !password}
          >
            {busy ? (
              <Spinner size={20} color="var(--bg-primary)" />
            ) : (
              <>
                <LogIn size={18} />
                Se connecter
              </>
            )}
          </button>
        </form>

        <p className="signin-footer">Orvalis inc. · Brantel</p>
      </div>
    </div>
  );
}
