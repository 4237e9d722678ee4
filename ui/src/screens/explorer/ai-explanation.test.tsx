import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { setUiLanguage } from '../../foundations/language';
import { setProfile } from '../../foundations/profile';
import type { AiAnswer, AiStatus } from '../../foundations/records';
import { installBridge, settle } from '../../testing/mockBridge';
import { AiExplanation, type ExplainRequest } from './AiExplanation';

afterEach(() => {
  cleanup();
  setUiLanguage('fr');
  setProfile('dev');
  delete window.__VONTREL_IPC__;
});

const status = (over: Partial<AiStatus> = {}): AiStatus => ({
  configured: true,
  consent: false,
  provider: 'ollama',
  label: 'Ollama (local)',
  model: 'llama',
  baseUrl: 'http://localhost:11434/v1',
  needsKey: false,
  keyHint: null,
  region: 'local',
  policy: '',
  showNames: false,
  ...over,
});

const answer = (over: Partial<AiAnswer> = {}): AiAnswer => ({
  explanation: { what: 'Un cache.', origin: 'GNOME', consequence: 'Rien.', recommendation: 'supprimable', confidence: 'elevee', advice: 'Videz-le.' },
  model: 'llama',
  dateUnix: 1714521600,
  inputTokens: 1,
  outputTokens: 1,
  costUsd: 0,
  cached: false,
  ...over,
});

const payload = { system: 'Linux', path: '~/Documents/folder', kind: 'dossier', children: [] };

function mount(st: AiStatus | null, extra: Record<string, (a: Record<string, unknown>) => unknown> = {}, request: ExplainRequest | null = null) {
  setUiLanguage('en');
  const bridge = installBridge({
    ai_status: () => {
      if (!st) throw 'no';
      return st;
    },
    ai_cached: () => null,
    ai_preview: () => payload,
    ai_explain: () => answer(),
    ...extra,
  });
  const view = render(<AiExplanation path="/home/u/x" request={request} />);
  return { bridge, view };
}

describe('AI explanation panel', () => {
  it.each([
    ['no status', null, 'dev', false],
    ['not configured, general profile', status({ configured: false }), 'general', false],
    ['not configured, developer profile: the hint alone', status({ configured: false }), 'dev', true],
  ] as const)('%s', async (_n, st, profile, shown) => {
    setProfile(profile);
    mount(st);
    await settle();
    expect(screen.queryByTestId('ai-explanation') !== null).toBe(shown);
    if (shown) {
      expect(screen.getByText('To get an AI opinion, choose a provider and a model in Settings › AI assistant.')).toBeTruthy();
      expect(screen.queryByText('Explain with AI')).toBeNull();
    }
  });

  it('shows a saved answer at once, without asking anything', async () => {
    const { bridge } = mount(status(), { ai_cached: () => answer({ cached: true }) });
    await settle();
    expect(screen.getByText('Can delete')).toBeTruthy();
    expect(screen.getByText('high confidence')).toBeTruthy();
    expect(screen.getByText(/^Saved explanation · /)).toBeTruthy();
    expect(bridge.sent('ai_cached')).toEqual([{ path: '/home/u/x' }]);
    expect(bridge.sent('ai_explain')).toEqual([]);
    expect(screen.getByText('Ask again')).toBeTruthy();
  });

  it('sends only after the preview and the consent box, and records the consent first', async () => {
    const { bridge } = mount(status());
    await settle();
    fireEvent.click(screen.getByText('Explain with AI'));
    await settle();
    expect(screen.getByTestId('ai-preview').textContent).toBe(JSON.stringify(payload, null, 2));
    const send = screen.getByTestId('ai-send') as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    fireEvent.click(screen.getByRole('checkbox'));
    expect(send.disabled).toBe(false);
    fireEvent.click(send);
    await settle();
    expect(bridge.calls.map((c) => c.cmd).filter((c) => c.startsWith('set_ai') || c === 'ai_explain')).toEqual(['set_ai_consent', 'ai_explain']);
    expect(bridge.sent('ai_explain')).toEqual([{ path: '/home/u/x', refresh: false }]);
    expect(screen.getByText('Videz-le.')).toBeTruthy();
    // Consent given: the next dialog has no box and sends with refresh.
    fireEvent.click(screen.getByText('Ask again'));
    await settle();
    expect(screen.queryByRole('checkbox')).toBeNull();
    fireEvent.click(screen.getByTestId('ai-send'));
    await settle();
    expect(bridge.sent('ai_explain')[1]).toEqual({ path: '/home/u/x', refresh: true });
    expect(bridge.sent('set_ai_consent')).toEqual([{ consent: true }]);
  });

  it('shows a refusal unchanged and keeps the answer it had', async () => {
    const refusal = 'The AI assistant is not enabled for this provider: give your consent in Settings › AI assistant.';
    mount(status({ consent: true }), {
      ai_cached: () => answer({ cached: true }),
      ai_explain: () => {
        throw refusal;
      },
    });
    await settle();
    fireEvent.click(screen.getByText('Ask again'));
    await settle();
    fireEvent.click(screen.getByTestId('ai-send'));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(refusal);
    expect(screen.getByText('Can delete')).toBeTruthy();
  });

  it('stops sending on demand', async () => {
    const { bridge } = mount(status({ consent: true }));
    await settle();
    fireEvent.click(screen.getByText('Stop sending to Ollama (local)'));
    await settle();
    expect(bridge.sent('set_ai_consent')).toEqual([{ consent: false }]);
    expect(screen.queryByText('Stop sending to Ollama (local)')).toBeNull();
  });

  it('asked from the menu without a provider, says so and records nothing', async () => {
    const { bridge } = mount(status({ configured: false }), {}, { path: '/home/u/x', n: 1 });
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('alert').textContent).toBe(
      'AI assistant not set up: choose a provider, a model and, if needed, an API key in Settings › AI assistant.',
    );
    expect(bridge.sent('ai_preview')).toHaveLength(0);
    expect(bridge.sent('set_ai_consent')).toHaveLength(0);
    expect(bridge.sent('ai_explain')).toHaveLength(0);
  });

  it('opens the dialog once per order of the context menu', async () => {
    const { bridge, view } = mount(status(), {}, { path: '/home/u/x', n: 1 });
    await settle();
    expect(bridge.sent('ai_preview')).toHaveLength(1);
    fireEvent.click(screen.getByText('Cancel'));
    view.rerender(<AiExplanation path="/home/u/x" request={{ path: '/home/u/x', n: 1 }} />);
    await settle();
    expect(bridge.sent('ai_preview')).toHaveLength(1);
    view.rerender(<AiExplanation path="/home/u/x" request={{ path: '/home/u/x', n: 2 }} />);
    await settle();
    expect(bridge.sent('ai_preview')).toHaveLength(2);
    // An order for another row does nothing here.
    view.rerender(<AiExplanation path="/home/u/x" request={{ path: '/home/u/y', n: 3 }} />);
    await settle();
    expect(bridge.sent('ai_preview')).toHaveLength(2);
  });
});
