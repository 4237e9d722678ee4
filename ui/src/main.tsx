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
  // may show the window now.
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      if (insideAppWindow()) invoke('app_ready').catch(() => {});
    }),
  );
}
