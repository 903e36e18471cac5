/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_SURVEY_URL?: string;
}
