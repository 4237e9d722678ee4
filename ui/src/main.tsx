// The base stylesheet first: the screens' own sheets come after it and win.
import './styles/app.css';
import { createRoot } from 'react-dom/client';
import { Root, startupLoads } from './shell/Root';
import { initTheme } from './styles/theme';

// Theme first, before anything is drawn; then the loaders and the root, whose
// splash tells the native side when the window may be shown.
initTheme();
const loads = startupLoads();
const root = document.getElementById('root');
if (root) createRoot(root).render(<Root loads={loads} />);
