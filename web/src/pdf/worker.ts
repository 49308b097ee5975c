// The PDF rendering worker ships as its own file in dist; pages load it by URL.
import workerUrl from "pdfjs-dist/build/pdf.worker.min.mjs?url";

export const PDF_WORKER_URL: string = workerUrl;
