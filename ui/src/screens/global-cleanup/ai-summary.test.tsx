import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { setUiLanguage } from '../../foundations/language';
import type { AiStatus, CategorySummary } from '../../foundations/records';
import { installBridge, settle } from '../../testing/mockBridge';
import { AiSummaryPanel } from './AiSummaryPanel';

afterEach(() => {
  cleanup();
  setUiLanguage('fr');
  delete window.__VONTREL_IPC__;
});

const st = (over: Partial<AiStatus> = {}): AiStatus => ({
  configured: true,
  consent: false,
  provider: 'mistral',
  label: 'Mistral AI',
  model: 'small',
  baseUrl: 'https://api.mistral.ai/v1',
  needsKey: true,
  keyHint: '••••abcd',
  region: 'eu',
  policy: 'https://mistral.ai/terms',
  showNames: false,
  ...over,
});

const cats: CategorySummary[] = [
  { label: 'Installers', items: 2, totalBytes: 10, checkedBytes: 0, personal: true, examples: ['/home/u/Downloads/a.exe'] },
];
const sanitised = [{ ...cats[0], examples: [] }];
const reply = {
  summary: { overview: 'Peu à gagner.', actions: [{ title: 'Vider', detail: 'Les caches.', category: 'Caches' }] },
  model: 'small-2',
  inputTokens: 1,
  outputTokens: 1,
  costUsd: 0.004,
};

function mount(status: AiStatus, extra: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  setUiLanguage('en');
  const bridge = installBridge({ ai_status: () => status, ai_summary_preview: () => sanitised, ai_summarize: () => reply, ...extra });
  render(<AiSummaryPanel categories={cats} />);
  return bridge;
}

describe('AI summary panel', () => {
  it('is not shown without a configured provider', async () => {
    mount(st({ configured: false }));
    await settle();
    expect(screen.queryByTestId('ai-summary')).toBeNull();
  });

  it('previews the exact list, asks consent once, then shows the answer', async () => {
    const bridge = mount(st());
    await settle();
    fireEvent.click(screen.getByText('Summarize with AI'));
    await settle();
    expect(bridge.sent('ai_summary_preview')).toEqual([{ categories: cats }]);
    expect(screen.getByTestId('ai-preview').textContent).toBe(JSON.stringify(sanitised, null, 2));
    expect(screen.getByText(/Mistral AI is a European provider\. Any fees are billed by Mistral AI/)).toBeTruthy();
    const send = screen.getByTestId('ai-send') as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    fireEvent.click(screen.getByRole('checkbox'));
    fireEvent.click(send);
    await settle();
    expect(bridge.calls.map((c) => c.cmd).slice(-2)).toEqual(['set_ai_consent', 'ai_summarize']);
    expect(screen.getByText('Peu à gagner.')).toBeTruthy();
    expect(screen.getByText('small-2 · < $0.01 · for guidance only, Vontrel’s safety rules always apply')).toBeTruthy();
    // Asked again: the preview comes back every time, without the box.
    fireEvent.click(screen.getByText('Ask again'));
    await settle();
    expect(bridge.sent('ai_summary_preview')).toHaveLength(2);
    expect(screen.queryByRole('checkbox')).toBeNull();
    expect((screen.getByTestId('ai-send') as HTMLButtonElement).disabled).toBe(false);
  });

  it('shows a failure unchanged', async () => {
    mount(st({ consent: true }), {
      ai_summarize: () => {
        throw 'Unreadable answer from the provider.';
      },
    });
    await settle();
    fireEvent.click(screen.getByText('Summarize with AI'));
    await settle();
    fireEvent.click(screen.getByTestId('ai-send'));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Unreadable answer from the provider.');
  });
});
