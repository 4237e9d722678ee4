import { createRoot } from 'react-dom/client';
import { Root, startupLoads } from './shell/Root';
import { initTheme } from './styles/theme';
import './styles/app.css';

// Theme first, before anything is drawn; then the loaders and the root, whose
// splash tells the native side when the window may be shown.
initTheme();
const loads = startupLoads();
const root = document.getElementById('root');
if (root) createRoot(root).render(<Root loads={loads} />);
