import { StrictMode, useEffect, useState } from 'react';
import { SplashScreen } from '../components/SplashScreen';
import { loadLanguage } from '../foundations/language';
import { loadPlatform } from '../foundations/platform';
import { loadProfile } from '../foundations/profile';
import { AppShell } from './AppShell';

// The three start-up loaders, all at once. None of them rejects.
export const startupLoads = (): Promise<unknown> =>
  Promise.all([loadPlatform(), loadLanguage(), loadProfile()]);

export function Root({ loads }: { loads: Promise<unknown> }) {
  const [ready, setReady] = useState(false);
  const [shellShown, setShellShown] = useState(false);
  const [splashShown, setSplashShown] = useState(true);
  useEffect(() => {
    let alive = true;
    loads.then(() => {
      if (alive) setReady(true);
    });
    return () => {
      alive = false;
    };
  }, [loads]);
  return (
    <>
      {shellShown && (
        <StrictMode>
          <AppShell />
        </StrictMode>
      )}
      {splashShown && (
        <SplashScreen ready={ready} onOut={() => setShellShown(true)} onDone={() => setSplashShown(false)} />
      )}
    </>
  );
}
