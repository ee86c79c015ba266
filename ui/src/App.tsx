import { ErrorBoundary } from "react-error-boundary";
import { Toaster } from "sonner";
import { Redirect, Route, Router, Switch, useRoute } from "wouter";
import { useHashLocation } from "wouter/use-hash-location";
import { ErrorScreen } from "./components/ErrorScreen";
import { LoadingScreen } from "./screens/LoadingScreen";
import { PolicyReaderScreen } from "./screens/PolicyReaderScreen";
import { useFocusOnClose } from "./record/useFocusOnClose";
import { OPEN_RECORD_ID, RecordScreen } from "./screens/RecordScreen";
import { SignatureScreen } from "./screens/SignatureScreen";
import { SignInScreen } from "./screens/SignInScreen";
import { TrackingScreen } from "./screens/TrackingScreen";
import { useAuth } from "./store/authStore";

// The theme moves the notifications below the current screen's title.
const NOTIFICATIONS_OFFSET = { top: "var(--notifications-top)" };

/** Picks the screen from the store; the address only chooses among the screens the store allows. */
function ScreenSelection() {
  const loading = useAuth((state) => state.loading);
  const signedIn = useAuth((state) => state.session !== null);
  const consentGiven = useAuth((state) => state.consentGiven);

  if (loading) return <LoadingScreen />;
  if (!signedIn) return <SignInScreen />;
  if (consentGiven) return <ConsentedScreens />;
  return (
    <Switch>
      <Route path="/consent-policy" component={PolicyReaderScreen} />
      <Route path="/consent-signature" component={SignatureScreen} />
      <Route>
        <Redirect to="/consent-policy" replace />
      </Route>
    </Switch>
  );
}

const openRecordButton = () => document.getElementById(OPEN_RECORD_ID);

/**
 * The tracking screen stays mounted, hidden, while "Mon relevé" is shown over it: its clock and the
 * session it holds go on, and coming back shows it as it was.
 */
function ConsentedScreens() {
  const [onRecord] = useRoute("/releve");
  const [onTracking] = useRoute("/tracking");
  useFocusOnClose(onRecord, openRecordButton);
  if (!onRecord && !onTracking) return <Redirect to="/tracking" replace />;
  return (
    <>
      <div className="screen-slot" hidden={onRecord}>
        <TrackingScreen />
      </div>
      {onRecord && <RecordScreen />}
    </>
  );
}

export function App() {
  return (
    <Router hook={useHashLocation}>
      <ErrorBoundary FallbackComponent={ErrorScreen}>
        <ScreenSelection />
      </ErrorBoundary>
      <Toaster
        position="top-center"
        duration={4000}
        visibleToasts={3}
        customAriaLabel="Zone des notifications (Alt+T)"
        offset={NOTIFICATIONS_OFFSET}
        mobileOffset={NOTIFICATIONS_OFFSET}
        style={{ zIndex: 40 }}
        toastOptions={{
          style: {
            background: "#243144",
            border: "1px solid #2D3E54",
            color: "#FFFFFF",
            fontFamily: "Inter,-apple-system,BlinkMacSystemFont,sans-serif",
          },
        }}
      />
    </Router>
  );
}
