import './settings.css';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import {
  BellRing,
  Database,
  Download,
  FolderPlus,
  Languages,
  LifeBuoy,
  Moon,
  RefreshCw,
  Shield,
  ShieldOff,
  Sparkles,
  User,
  X,
  type LucideIcon,
} from 'lucide-react';
import { Alert, EmptyState } from '../../components/Basics';
import { RadioGroup } from '../../components/Choices';
import { ScreenHeader } from '../../components/ScreenHeader';
import { api } from '../../foundations/api';
import { insideAppWindow, invoke } from '../../foundations/bridge';
import { formatBytes } from '../../foundations/format';
import { changeLanguage, languageChoice, tr } from '../../foundations/language';
import { baseName, shortenHome } from '../../foundations/paths';
import { platform, platformInfo } from '../../foundations/platform';
import { changeProfile, isDevProfile, profileChoice, profileSignals } from '../../foundations/profile';
import type { SettingsHook, Updater, Watch, WatchSettings } from '../../hooks';
import { messageOf } from '../../hooks/operation';
import { useTheme } from '../../styles/theme';
import {
  INTERVALS_HOURS,
  THRESHOLDS_MIB,
  detectedProfile,
  exportDone,
  exportName,
  languageChoices,
  profileChoices,
  sectionLabel,
  sectionOrder,
  themeChoices,
  trackedSection,
  updateStatusText,
  type SectionId,
} from './settings';

const sectionIcons: Record<SectionId, LucideIcon> = {
  updates: RefreshCw,
  'watch-settings': BellRing,
  exclusions: ShieldOff,
  ai: Sparkles,
  display: Languages,
  data: Database,
  support: LifeBuoy,
};

interface Props {
  settings: SettingsHook;
  home: string;
  updater: Updater;
  watch: Watch;
  // The AI provider section, built with its own feature.
  aiSection: ReactNode;
}

function Section({ id, icon: Icon, title, text, children }: { id: SectionId; icon: LucideIcon; title: string; text?: string; children: ReactNode }) {
  return (
    <section className="panel settings-section" id={id} data-section={id}>
      <div className="panel-head">
        <div>
          <h2>
            <Icon size={18} className="green" aria-hidden="true" /> {title}
          </h2>
          {text && <p className="muted small">{text}</p>}
        </div>
      </div>
      {children}
    </section>
  );
}

function Segmented<T extends string | number>({
  label,
  choices,
  selected,
  disabled,
  onPick,
  extra,
}: {
  label: string;
  choices: Array<{ value: T; label: string }>;
  selected: T | null;
  disabled?: boolean;
  onPick: (value: T) => void;
  extra?: string;
}) {
  return (
    <RadioGroup
      label={label}
      className={extra ? `segmented ${extra}` : 'segmented'}
      options={choices}
      value={selected}
      disabled={disabled}
      onChange={onPick}
    />
  );
}

function Toggle({ label, checked, onChange }: { label: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="toggle setting-toggle">
      <input type="checkbox" role="switch" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      <span>{label}</span>
    </label>
  );
}

function UpdatesSection({ updater }: { updater: Updater }) {
  const v = updater.version || '—';
  const status = updateStatusText(updater.status, updater.update, updater.error);
  if (updater.status === 'managed' || updater.status === 'off') {
    return (
      <Section id="updates" icon={RefreshCw} title={tr('Mises à jour', 'Updates')}>
        <p className="muted small">{tr(`Version installée : ${v}.`, `Installed version: ${v}.`)}</p>
        <p className="muted small update-status">{status}</p>
      </Section>
    );
  }
  const busy = updater.status === 'checking' || updater.status === 'downloading';
  return (
    <Section
      id="updates"
      icon={RefreshCw}
      title={tr('Mises à jour', 'Updates')}
      text={tr(
        `Version installée : ${v}. Chaque mise à jour est vérifiée par signature avant installation.`,
        `Installed version: ${v}. Every update is signature-checked before it is installed.`,
      )}
    >
      <div className="button-row">
        <button type="button" className="secondary" disabled={busy} onClick={() => updater.checkNow(false)}>
          <RefreshCw size={15} className={updater.status === 'checking' ? 'spin' : undefined} aria-hidden="true" />
          {tr('Rechercher maintenant', 'Check now')}
        </button>
      </div>
      <Toggle label={tr('Rechercher automatiquement', 'Check automatically')} checked={updater.auto} onChange={updater.setAuto} />
      <p className="muted small">
        {tr(
          'Au démarrage, au plus une fois par jour. Seul le numéro de version est demandé au serveur ; rien n’est installé sans votre accord.',
          'At startup, at most once a day. Only the version number is requested from the server; nothing is installed without your consent.',
        )}
        {platform.os === 'windows' &&
          tr(' Sous Windows, Vontrel se ferme pendant l’installation.', ' On Windows, Vontrel closes during installation.')}
      </p>
      {status && <p className="muted small update-status">{status}</p>}
      {updater.status === 'available' && updater.update && (
        <div className="button-row">
          <button type="button" className="primary" onClick={updater.install}>
            {tr(`Installer la version ${updater.update.version}`, `Install version ${updater.update.version}`)}
          </button>
        </div>
      )}
    </Section>
  );
}

function WatchSettingsSection({ watch }: { watch: Watch }) {
  const s = watch.settings;
  if (!s) return null;
  const save = (change: Partial<WatchSettings>) => void watch.save({ ...s, ...change });
  const area = platform.os === 'macos' ? tr('la barre des menus', 'the menu bar') : tr('la zone de notification', 'the notification area');
  const trash = platform.trash;
  return (
    <Section
      id="watch-settings"
      icon={BellRing}
      title={tr('Veille en arrière-plan', 'Background watch')}
      text={tr('Une vérification légère et régulière de l’espace récupérable sans risque.', 'A light, regular check of space you can safely free.')}
    >
      <Toggle label={tr('Me prévenir quand de l’espace peut être libéré', 'Tell me when space can be freed')} checked={s.enabled} onChange={(on) => save({ enabled: on })} />
      <p className="muted small">
        {tr(
          `Vontrel démarre avec la session et reste dans ${area}, fenêtre fermée. Il ne vérifie que les caches d’applications, les anciens journaux et la ${trash}, quand l’ordinateur est inactif et sur secteur, prévient au plus une fois par jour, ne supprime rien sans votre accord et n’envoie aucune donnée hors de l’ordinateur.`,
          `Vontrel starts with your session and stays in ${area} with its window closed. It only checks application caches, old logs and the ${trash}, when the computer is idle and plugged in, notifies at most once a day, deletes nothing without your consent and sends no data off the computer.`,
        )}
      </p>
      {s.enabled && (
        <>
          <div className="watch-options">
            <span>{tr('Prévenir à partir de', 'Notify from')}</span>
            <Segmented
              label={tr('Seuil de notification', 'Notification threshold')}
              choices={THRESHOLDS_MIB.map((m) => ({ value: m, label: formatBytes(m * 1024 * 1024) }))}
              selected={THRESHOLDS_MIB.includes(s.thresholdMib) ? s.thresholdMib : null}
              onPick={(m) => save({ thresholdMib: m })}
            />
          </div>
          <div className="watch-options">
            <span>{tr('Vérifier toutes les', 'Check every')}</span>
            <Segmented
              label={tr('Fréquence des vérifications', 'Check frequency')}
              choices={INTERVALS_HOURS.map((h) => ({ value: h, label: `${h} h` }))}
              selected={INTERVALS_HOURS.includes(s.intervalHours) ? s.intervalHours : null}
              onPick={(h) => save({ intervalHours: h })}
            />
          </div>
          <Toggle label={tr('Nettoyer automatiquement les caches', 'Clean caches automatically')} checked={s.autoClean} onChange={(on) => save({ autoClean: on })} />
          <p className="muted small">
            {tr(
              `Au-delà du seuil, lors des vérifications automatiques, les caches d’applications recommandés et les anciens journaux vont à la ${trash} avec les mêmes contrôles qu’un nettoyage manuel. Rien n’est supprimé définitivement : tout reste récupérable depuis la ${trash} ou l’écran Restaurer, et chaque nettoyage figure dans l’Historique.`,
              `Above the threshold, during automatic checks, the recommended application caches and old logs go to the ${trash} with the same checks as a manual cleanup. Nothing is permanently deleted: everything stays recoverable from the ${trash} or the Restore screen, and each cleanup is listed in the History.`,
            )}
          </p>
        </>
      )}
      {watch.error && <Alert>{watch.error}</Alert>}
    </Section>
  );
}

function ExclusionsSection({ settings, home }: { settings: SettingsHook; home: string }) {
  const add = async () => {
    const picked = await invoke('plugin:dialog|open', {
      options: { directory: true, multiple: false, title: tr('Dossier à exclure des nettoyages', 'Folder to exclude from cleanups') },
    }).catch(() => null);
    if (typeof picked !== 'string') return;
    await settings.setExclusions([...settings.exclusions, picked]);
  };
  return (
    <Section
      id="exclusions"
      icon={ShieldOff}
      title="Exclusions"
      text={tr(
        'Ces éléments et tout leur contenu ne sont jamais proposés ni acceptés au nettoyage.',
        'These items and everything inside them are never offered or accepted for cleanup.',
      )}
    >
      <div className="button-row">
        <button type="button" className="secondary" onClick={() => void add()}>
          <FolderPlus size={15} aria-hidden="true" />
          {tr('Ajouter un dossier…', 'Add a folder…')}
        </button>
      </div>
      {settings.exclusions.length === 0 ? (
        <EmptyState>
          {tr(
            'Aucune exclusion. Vous pouvez aussi exclure un élément par clic droit dans l’explorateur.',
            'No exclusions. You can also exclude an item by right-clicking it in the Explorer.',
          )}
        </EmptyState>
      ) : (
        <div className="folder-list">
          {settings.exclusions.map((path) => (
            <div className="folder-row" key={path} data-path={path}>
              <span className="folder-icon">
                <Shield size={16} aria-hidden="true" />
              </span>
              <div className="folder-info" title={path}>
                <strong>{baseName(path)}</strong>
                <span>{shortenHome(path, home)}</span>
              </div>
              <button
                type="button"
                className="icon-btn"
                title={tr('Ne plus exclure', 'Stop excluding')}
                aria-label={tr('Ne plus exclure', 'Stop excluding')}
                onClick={() => void settings.setExclusions(settings.exclusions.filter((p) => p !== path))}
              >
                <X size={15} aria-hidden="true" />
              </button>
            </div>
          ))}
        </div>
      )}
    </Section>
  );
}

function DisplaySection() {
  const [theme, setTheme] = useTheme();
  const [changing, setChanging] = useState(false);
  const [error, setError] = useState('');
  const pickLanguage = (choice: string) => {
    setChanging(true);
    setError('');
    changeLanguage(choice).catch((reason) => {
      setChanging(false);
      setError(messageOf(reason));
    });
  };
  const detected = detectedProfile(profileChoice, isDevProfile(), profileSignals);
  return (
    <Section
      id="display"
      icon={Languages}
      title={tr('Affichage et langue', 'Display and language')}
      text={tr('Ce que Vontrel met en avant, sa langue et son apparence.', 'What Vontrel highlights, its language and its look.')}
    >
      <div className="setting-rows">
        <div className="setting-row">
          <div>
            <strong>
              <User size={15} aria-hidden="true" /> {tr('Profil', 'Profile')}
            </strong>
            <p className="muted small">
              {tr(
                'En usage courant, les outils de développement sont masqués et rien n’est mesuré en arrière-plan à l’ouverture.',
                'In everyday use, developer tools are hidden and nothing is measured in the background at startup.',
              )}
            </p>
            {detected && <p className="muted small">{detected}</p>}
          </div>
          <Segmented
            label={tr('Profil', 'Profile')}
            choices={profileChoices()}
            selected={profileChoice}
            onPick={(choice) => {
              if (choice !== profileChoice) changeProfile(choice).catch(() => {});
            }}
          />
        </div>
        <div className="setting-row">
          <div>
            <strong>
              <Languages size={15} aria-hidden="true" /> {tr('Langue', 'Language')}
            </strong>
            <p className="muted small">
              {tr(
                'Interface, notifications, menus et rapports. Vontrel se recharge pour appliquer le changement.',
                'Interface, notifications, menus and reports. Vontrel reloads to apply the change.',
              )}
            </p>
          </div>
          <Segmented label={tr('Langue', 'Language')} choices={languageChoices()} selected={languageChoice} disabled={changing} onPick={pickLanguage} />
        </div>
        <div className="setting-row">
          <div>
            <strong>
              <Moon size={15} aria-hidden="true" /> {tr('Apparence', 'Appearance')}
            </strong>
            <p className="muted small">{tr('Mémorisée sur cet ordinateur.', 'Remembered on this computer.')}</p>
          </div>
          <Segmented label={tr('Thème', 'Theme')} choices={themeChoices(platformInfo.os)} selected={theme} onPick={setTheme} extra="theme-choice" />
        </div>
      </div>
      {error && <Alert>{tr(`Changement de langue impossible : ${error}`, `Could not change the language: ${error}`)}</Alert>}
    </Section>
  );
}

function DataSection({ home }: { home: string }) {
  const [line, setLine] = useState('');
  const run = async (ext: 'csv' | 'json') => {
    const path = await invoke('plugin:dialog|save', {
      options: {
        title: tr('Exporter l’historique', 'Export the history'),
        defaultPath: exportName(ext),
        filters: [{ name: ext.toUpperCase(), extensions: [ext] }],
      },
    }).catch(() => null);
    if (typeof path !== 'string') return;
    try {
      const count = await api.exportHistory(path);
      setLine(exportDone(count, shortenHome(path, home)));
    } catch (reason) {
      setLine(tr(`Export impossible : ${messageOf(reason)}`, `Export failed: ${messageOf(reason)}`));
    }
  };
  return (
    <Section
      id="data"
      icon={Database}
      title={tr('Données', 'Data')}
      text={tr('Exportez l’historique complet des analyses et des nettoyages.', 'Export the full history of scans and cleanups.')}
    >
      <div className="button-row">
        <button type="button" className="secondary" onClick={() => void run('csv')}>
          <Download size={15} aria-hidden="true" />
          {tr('Exporter en CSV…', 'Export as CSV…')}
        </button>
        <button type="button" className="secondary" onClick={() => void run('json')}>
          <Download size={15} aria-hidden="true" />
          {tr('Exporter en JSON…', 'Export as JSON…')}
        </button>
        {line && (
          <span className="muted small" data-testid="export-line">
            {line}
          </span>
        )}
      </div>
    </Section>
  );
}

const cannotCopy = () => tr('Copie impossible : sélectionnez le texte puis copiez-le.', 'Cannot copy: select the text and copy it.');

// Writes a text still to come to the clipboard; answers whether it was taken.
function copyWhenReady(text: Promise<string>): Promise<boolean> {
  try {
    if (typeof ClipboardItem === 'undefined' || !navigator.clipboard?.write) return Promise.resolve(false);
    const item = new ClipboardItem({ 'text/plain': text.then((t) => new Blob([t], { type: 'text/plain' })) });
    return navigator.clipboard.write([item]).then(
      () => true,
      () => false,
    );
  } catch {
    return Promise.resolve(false);
  }
}

function SupportSection() {
  const [full, setFull] = useState(false);
  const [attach, setAttach] = useState(true);
  const [report, setReport] = useState<string | null>(null);
  const [info, setInfo] = useState('');
  const [error, setError] = useState('');

  const show = async (withFull: boolean) => {
    setError('');
    try {
      setReport(await api.supportReport(withFull));
    } catch (reason) {
      setError(messageOf(reason));
    }
  };
  // The engine takes a clipboard write only within the click: the write starts
  // at once, with the report that the native side is still writing.
  const reportProblem = () => {
    setInfo('');
    setError('');
    const text = attach ? api.supportReport(full) : null;
    const copied = text ? copyWhenReady(text) : Promise.resolve(false);
    void (async () => {
      try {
        if (text) setReport(await text);
        const done = await copied;
        if (text && !done) setInfo(cannotCopy());
        await api.openSite('contact.html', 'probleme');
        const opened = tr('Formulaire ouvert dans votre navigateur.', 'Form opened in your browser.');
        setInfo(
          !text
            ? opened
            : done
              ? tr(
                  'Formulaire ouvert dans votre navigateur : collez le rapport (⌘V / Ctrl+V) à la fin du message.',
                  'Form opened in your browser: paste the report (⌘V / Ctrl+V) at the end of your message.',
                )
              : `${cannotCopy()} ${opened}`,
        );
      } catch (reason) {
        setError(messageOf(reason));
      }
    })();
  };
  const copy = async () => {
    if (report === null) return;
    try {
      await navigator.clipboard.writeText(report);
      setInfo(tr('Rapport copié.', 'Report copied.'));
    } catch {
      setInfo(cannotCopy());
    }
  };
  const save = async () => {
    const path = await invoke('plugin:dialog|save', {
      options: {
        title: tr('Enregistrer le rapport de diagnostic', 'Save the diagnostic report'),
        defaultPath: 'vontrel-diagnostic.md',
        filters: [{ name: tr('Texte', 'Text'), extensions: ['md', 'txt'] }],
      },
    }).catch(() => null);
    if (typeof path !== 'string') return;
    try {
      await api.saveSupportReport(path, full);
      setInfo(tr('Rapport enregistré.', 'Report saved.'));
    } catch (reason) {
      setError(messageOf(reason));
    }
  };

  return (
    <Section
      id="support"
      icon={LifeBuoy}
      title={tr('Assistance et diagnostic', 'Support and diagnostics')}
      text={tr(
        'Un rapport pour résoudre un problème d’analyse ou d’autorisation. Rien n’est envoyé : relisez-le, puis joignez-le à votre message.',
        'A report to solve a scanning or permission problem. Nothing is sent: read it, then attach it to your message.',
      )}
    >
      <div className="button-row tight feedback-row">
        <button type="button" className="primary" onClick={reportProblem}>
          {tr('Signaler un problème', 'Report a problem')}
        </button>
        <button type="button" className="secondary" onClick={() => api.openSite('beta.html').catch((r) => setError(messageOf(r)))}>
          {tr('Programme beta', 'Beta program')}
        </button>
        <label className="toggle">
          <input type="checkbox" checked={attach} onChange={(e) => setAttach(e.target.checked)} />
          <span>{tr('Copier le rapport de diagnostic pour le joindre', 'Copy the diagnostic report to attach it')}</span>
        </label>
      </div>
      <Toggle
        label={tr('Inclure les chemins complets', 'Include full paths')}
        checked={full}
        onChange={(on) => {
          setFull(on);
          if (report !== null) void show(on);
        }}
      />
      <p className="report-note">
        {tr(
          'Par défaut, les noms de fichiers et de dossiers personnels sont masqués : seuls le premier dossier et l’extension restent visibles.',
          'By default, personal file and folder names are masked: only the first folder and the extension remain visible.',
        )}
      </p>
      <div className="button-row">
        <button type="button" className="secondary" onClick={() => void show(full)}>
          {report === null ? tr('Afficher le rapport', 'Show the report') : tr('Actualiser', 'Refresh')}
        </button>
        <button type="button" className="secondary" disabled={report === null} onClick={() => void copy()}>
          {tr('Copier', 'Copy')}
        </button>
        <button type="button" className="secondary" onClick={() => void save()}>
          {tr('Enregistrer…', 'Save…')}
        </button>
        {info && (
          <span className="muted small" data-testid="support-info">
            {info}
          </span>
        )}
      </div>
      {error && <Alert>{error}</Alert>}
      {report !== null && (
        <pre className="support-report" data-testid="support-report">
          {report}
        </pre>
      )}
    </Section>
  );
}

// The band that counts for the section list: the upper part of the view.
const BAND = '-15% 0px -60% 0px';

export function SettingsScreen({ settings, home, updater, watch, aiSection }: Props) {
  const [current, setCurrent] = useState<SectionId>(sectionOrder[0]);
  const visible = useRef<Partial<Record<SectionId, boolean>>>({});

  useEffect(() => {
    if (typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver(
      (entries) => {
        for (const e of entries) visible.current[e.target.id as SectionId] = e.isIntersecting;
        setCurrent((c) => trackedSection(visible.current, c));
      },
      { rootMargin: BAND },
    );
    for (const id of sectionOrder) {
      const el = document.getElementById(id);
      if (el) observer.observe(el);
    }
    return () => observer.disconnect();
  }, [watch.settings]);

  const pick = useCallback((id: SectionId) => {
    setCurrent(id);
    document.getElementById(id)?.scrollIntoView({ behavior: 'smooth', block: 'start' });
  }, []);

  return (
    <>
      <ScreenHeader
        eyebrow={tr('PRÉFÉRENCES', 'PREFERENCES')}
        title={tr('Paramètres', 'Settings')}
        subtitle={tr(
          'Mises à jour, veille, exclusions, assistant IA, affichage, données et assistance.',
          'Updates, watch, exclusions, AI assistant, display, data and support.',
        )}
      />
      {settings.error && <Alert>{settings.error}</Alert>}
      <div className="settings-layout">
        <nav className="settings-nav" aria-label={tr('Rubriques des paramètres', 'Settings sections')}>
          {sectionOrder.map((id) => {
            const Icon = sectionIcons[id];
            return (
              <button
                key={id}
                type="button"
                className={id === current ? 'selected' : undefined}
                aria-current={id === current ? 'true' : undefined}
                onClick={() => pick(id)}
              >
                <Icon size={16} aria-hidden="true" />
                {sectionLabel(id)}
              </button>
            );
          })}
        </nav>
        <div className="settings-sections">
          <UpdatesSection updater={updater} />
          {insideAppWindow() && <WatchSettingsSection watch={watch} />}
          <ExclusionsSection settings={settings} home={home} />
          <div id="ai" className="settings-slot" data-section="ai">
            {aiSection}
          </div>
          <DisplaySection />
          <DataSection home={home} />
          <SupportSection />
        </div>
      </div>
    </>
  );
}
