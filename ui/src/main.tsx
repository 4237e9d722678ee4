import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { insideAppWindow, invoke } from './foundations/bridge';
import './styles.css';

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
  // Two frames after the first render the page is on screen: the native side
  // may show the window now. A hidden window draws no frames, so there the
  // first task after the render stands for them.
  const ready = () => {
    if (insideAppWindow()) invoke('app_ready').catch(() => {});
  };
  if (document.visibilityState === 'hidden') setTimeout(ready, 0);
  else requestAnimationFrame(() => requestAnimationFrame(ready));
}
