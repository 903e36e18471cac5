// Address of the external satisfaction survey shown as a QR code. Set VITE_SURVEY_URL at build time
// to point it at the ward's own form.
export const SURVEY_URL: string = import.meta.env.VITE_SURVEY_URL || 'https://forms.tarvo.io/encuesta-satisfaccion';
