// The registry's former name: the file list and the view styles still import it from here
// until their imports move to page-registry.ts and toast.ts.
export { onLayoutReset, setDocumentOpeners, setShortcutHandler, type OpenResult, type PageLayout } from './page-registry';
export { getPageToast } from './toast';
