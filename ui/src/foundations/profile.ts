// Usage profile: decides whether the developer tools are offered.
import { insideAppWindow, invoke } from './bridge';

export type Profile = 'dev' | 'general';

export let resolvedProfile: Profile = 'dev';
export let profileChoice = '';
export let profileSignals: string[] = [];

export const isDevProfile = (): boolean => resolvedProfile === 'dev';

export function setProfile(resolved: Profile, choice = '', signals: string[] = []): void {
  resolvedProfile = resolved;
  profileChoice = choice;
  profileSignals = signals;
}

export async function loadProfile(): Promise<void> {
  if (!insideAppWindow()) return;
  try {
    const reply = await invoke('get_profile');
    setProfile(
      reply.resolved === 'general' ? 'general' : 'dev',
      reply.choice ?? '',
      Array.isArray(reply.signals) ? reply.signals : [],
    );
  } catch {
    // The developer profile stays.
  }
}

export async function changeProfile(choice: string): Promise<void> {
  await invoke('set_profile', { choice });
  window.location.reload();
}
