import './settings.css';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import {
  BellRing,
  Database,
  Languages,
  LifeBuoy,
  RefreshCw,
  ShieldOff,
  Sparkles,
  type LucideIcon,
} from 'lucide-react';
import { Alert } from '../../components/Basics';
import { ScreenHeader } from '../../components/ScreenHeader';
import { insideAppWindow } from '../../foundations/bridge';
import { tr } from '../../foundations/language';
import type { SettingsHook, Updater, Watch } from '../../hooks';
import { sectionLabel, sectionOrder, trackedSection, type SectionId } from './settings';
import { UpdatesSection } from './UpdatesSection';
import { WatchSettingsSection } from './WatchSettingsSection';
import { ExclusionsSection } from './ExclusionsSection';
import { DisplaySection } from './DisplaySection';
import { DataSection } from './DataSection';
import { SupportSection } from './SupportSection';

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
  updater: Updater;
  watch: Watch;
  // The AI provider section, built with its own feature.
  aiSection: ReactNode;
}


// The band that counts for the section list: the upper part of the view.
const BAND = '-15% 0px -60% 0px';

export function SettingsScreen({ settings, updater, watch, aiSection }: Props) {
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
          <ExclusionsSection settings={settings} />
          <div id="ai" className="settings-slot" data-section="ai">
            {aiSection}
          </div>
          <DisplaySection />
          <DataSection />
          <SupportSection />
        </div>
      </div>
    </>
  );
}
