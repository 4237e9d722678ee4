import { useEffect, useState } from 'react';
import { HardDrive, CheckCircle2, AlertTriangle } from 'lucide-react';
import wordmark from './assets/wordmark.svg';
import { insideAppWindow, invoke, listen, nativeUnavailableMessage } from './foundations/bridge';

interface PlatformInfo {
  os: string;
  home: string;
  separator: string;
  fileManager: string;
  apps: boolean;
  snapshots: boolean;
  managed: boolean;
}

export function App() {
  const [info, setInfo] = useState<PlatformInfo | null>(null);
  const [version, setVersion] = useState<string>('0.9.0');
  const [error, setError] = useState<string | null>(null);
  const [shown, setShown] = useState(0);
  const english = navigator.language.toLowerCase().startsWith('fr') === false;

  useEffect(() => {
    if (!insideAppWindow()) {
      setError(nativeUnavailableMessage(english));
      return;
    }
    invoke<PlatformInfo>('platform_info').then(setInfo, (e) => setError(String(e)));
    invoke<string>('plugin:app|version').then(setVersion, () => {});
    let stop: (() => Promise<void>) | null = null;
    let gone = false;
    listen('window-shown', () => setShown((n) => n + 1)).then((un) => {
      if (gone) void un();
      else stop = un;
    });
    return () => {
      gone = true;
      if (stop) void stop();
    };
  }, [english]);

  return (
    <main className="first-page">
      <img className="wordmark" src={wordmark} alt="Vontrel" />
      <p className="tagline">
        <HardDrive size={18} aria-hidden="true" />
        {english ? 'Storage analysis and controlled cleanup' : 'Analyse et nettoyage contrôlé du stockage'}
      </p>
      {info && (
        <p className="bridge-ok" data-testid="bridge">
          <CheckCircle2 size={18} aria-hidden="true" />
          {english ? 'Connected to the native side' : 'Relié au côté natif'} — {info.os}, {info.fileManager}
        </p>
      )}
      {error && (
        <p className="bridge-error" role="alert">
          <AlertTriangle size={18} aria-hidden="true" />
          {error}
        </p>
      )}
      <p className="version">
        Vontrel {version}
        {shown > 0 ? ' ·' : ''}
      </p>
    </main>
  );
}
