import { createRoot } from 'react-dom/client';
import { App } from './app/App';

// No StrictMode: its doubled effects would send reader and door commands twice.
createRoot(document.getElementById('root')!).render(<App />);
