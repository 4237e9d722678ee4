// What the AI panels and the provider settings say, as pure functions of the
// native records: where a provider processes data, who bills a request, what
// the sending dialog promises, and the provider form's choices.
import { formatCost, formatDateTime } from '../foundations/format';
import { plural, tr } from '../foundations/language';
import type { AiAnswer, AiPreset, AiStatus } from '../foundations/records';
import { SITE_BASE_URL } from '../foundations/build';

// The maker's web site, which no request of the assistant goes through: the
// domain of the build's site address, or none when that address is a
// placeholder that reaches nothing.
export function makerDomain(base: string = SITE_BASE_URL): string | null {
  try {
    const host = new URL(base).hostname;
    return host === '' || host.endsWith('.invalid') ? null : host;
  } catch {
    return null;
  }
}

export const aiNotSetUp = () =>
  tr(
    'Assistant IA incomplet : choisissez un fournisseur, un modèle et, s’il en faut une, une clé API dans Paramètres › Assistant IA.',
    'AI assistant not set up: choose a provider, a model and, if needed, an API key in Settings › AI assistant.',
  );

export function aiRegionNote(region: string, label: string): string {
  switch (region) {
    case 'local':
      return tr('Modèle local : rien ne quitte votre ordinateur.', 'Local model: nothing leaves your computer.');
    case 'eu':
      return tr(`${label} est un fournisseur européen.`, `${label} is a European provider.`);
    case 'us':
      return tr(
        `${label} est un fournisseur américain : vos données peuvent être traitées hors de l’Union européenne.`,
        `${label} is a US provider: your data may be processed outside the European Union.`,
      );
    default:
      return tr('Service personnalisé : vérifiez où il traite vos données.', 'Custom service: check where it processes your data.');
  }
}

export function aiFeesNote(status: Pick<AiStatus, 'region' | 'label'>): string {
  if (status.region === 'local')
    return tr('Gratuit : le modèle tourne sur votre ordinateur.', 'Free: the model runs on your computer.');
  return tr(
    `Les frais éventuels sont facturés par ${status.label}, selon votre compte chez ce fournisseur.`,
    `Any fees are billed by ${status.label}, according to your account with this provider.`,
  );
}

export function sendingNote(status: Pick<AiStatus, 'label' | 'model' | 'showNames'>, site: string | null = makerDomain()): string {
  const masking = status.showNames ? '' : tr(' et les noms de vos éléments personnels sont masqués', ' and your personal item names are masked');
  const via = site ?? tr('les serveurs de Vontrel', 'Vontrel’s servers');
  return tr(
    `Envoyé directement de votre ordinateur à ${status.label} (modèle ${status.model}), sans passer par ${via}. Aucun contenu de fichier ; votre dossier personnel est remplacé par ~${masking}.`,
    `Sent straight from your computer to ${status.label} (model ${status.model}), never through ${via}. No file contents; your home folder is replaced by ~${masking}.`,
  );
}

export const consentLabel = (label: string): string =>
  tr(
    `J’accepte que Vontrel envoie ce type de métadonnées à ${label} lorsque je le demande.`,
    `I agree that Vontrel sends this kind of metadata to ${label} when I ask.`,
  );

type Recommendation = AiAnswer['explanation']['recommendation'];
type Confidence = AiAnswer['explanation']['confidence'];

// The recommendation pill: its label and the risk style it borrows.
export const recommendationStyles: Record<Recommendation, { label: () => string; style: string }> = {
  conserver: { label: () => tr('À conserver', 'Keep'), style: 'protege' },
  verifier: { label: () => tr('À vérifier', 'Check'), style: 'attention' },
  supprimable: { label: () => tr('Supprimable', 'Can delete'), style: 'cache' },
};

export const confidenceLabels: Record<Confidence, () => string> = {
  faible: () => tr('confiance faible', 'low confidence'),
  moyenne: () => tr('confiance moyenne', 'medium confidence'),
  elevee: () => tr('confiance élevée', 'high confidence'),
};

// The muted line under an answer: where it comes from, when, and its cost
// when it was just paid for.
export function answerLine(a: Pick<AiAnswer, 'cached' | 'model' | 'dateUnix' | 'costUsd'>): string {
  const parts = [a.cached ? tr('Explication enregistrée', 'Saved explanation') : a.model, formatDateTime(a.dateUnix)];
  if (!a.cached && a.costUsd !== 0) parts.push(formatCost(a.costUsd));
  return parts.join(' · ');
}

// The line under a summary: its model, its cost when it has one, the reminder.
export function summaryLine(a: { model: string; costUsd: number }): string {
  const parts = [a.model];
  if (a.costUsd !== 0) parts.push(formatCost(a.costUsd));
  parts.push(tr('avis indicatif, les règles de sécurité de Vontrel s’appliquent toujours', 'for guidance only, Vontrel’s safety rules always apply'));
  return parts.join(' · ');
}

// The payload or list exactly as it leaves, indented by two spaces.
export const shownJson = (value: unknown): string => JSON.stringify(value, null, 2);

// ---------------------------------------------------------------- settings

export const presetName = (p: Pick<AiPreset, 'id' | 'label'>): string =>
  p.id === 'custom' ? tr('Autre service compatible OpenAI', 'Other OpenAI-compatible service') : p.label;

export const addressEditable = (p: Pick<AiPreset, 'urlEditable' | 'region'>): boolean => p.urlEditable || p.region === 'local';

export const keyField = (p: Pick<AiPreset, 'id' | 'needsKey'>): boolean => p.needsKey || p.id === 'custom';

// The preset of a draft's provider, else the first one.
export const chosenPreset = (presets: AiPreset[], id: string): AiPreset | undefined =>
  presets.find((p) => p.id === id) ?? presets[0];

export interface Draft {
  provider: string;
  baseUrl: string;
  model: string;
  key: string;
}

// The draft after choosing a provider in the list: its own address, the
// stored model when it is the stored provider (else the preset's default),
// and no typed key.
export function chooseProvider(preset: AiPreset, status: Pick<AiStatus, 'provider' | 'model'> | null): Draft {
  return {
    provider: preset.id,
    baseUrl: preset.baseUrl,
    model: status && status.provider === preset.id ? status.model : preset.defaultModel ?? '',
    key: '',
  };
}

// The models offered after a test: the current one first when it is not listed.
export function modelChoices(models: string[], current: string): string[] {
  return current.trim() !== '' && !models.includes(current) ? [current, ...models] : models;
}

export const testInfo = (n: number): string =>
  n > 0
    ? tr(
        `Connexion réussie : ${n} ${plural(n, 'modèle disponible', 'modèles disponibles', '', '')}.`,
        `Connection successful: ${n} ${plural(n, '', '', 'model available', 'models available')}.`,
      )
    : tr('Connexion réussie, mais aucun modèle n’est listé : saisissez son nom.', 'Connected, but no model is listed: type its name.');

// The key sent with a save: "" removes it, null keeps the stored one.
export const keyArgument = (typed: string, removing: boolean): string | null => {
  if (removing) return '';
  const t = typed.trim();
  return t === '' ? null : t;
};

export const keyPlaceholder = (sameProvider: boolean, hint: string | null | undefined): string =>
  sameProvider && hint ? tr(`Enregistrée ${hint}`, `Saved ${hint}`) : tr('Collez votre clé API', 'Paste your API key');
