// Stand-in front end: opens a PDF through the file dialog (or takes the
// files named on the command line) and shows its first page.
const qv = window.qv;
const $ = (id) => document.getElementById(id);

function message(error) {
  if (typeof error === "string") return error;
  if (error && error.message) return error.message;
  return String(error);
}

let currentUrl = null;

async function showFirstPage(path) {
  $("status").textContent = "Opening…";
  try {
    const doc = await qv.invoke("pdf_open", { path });
    $("doc-name").textContent = doc.name;
    const [width] = doc.pageSizes[0];
    const available = Math.max(200, document.querySelector("main").clientWidth - 48);
    const scale = Math.min(3, (available * window.devicePixelRatio) / width);
    const png = await qv.invoke("pdf_render", { doc: doc.id, page: 0, scale, format: "png", priority: "visible" });
    const url = URL.createObjectURL(new Blob([png], { type: "image/png" }));
    const img = $("page");
    await new Promise((resolve, reject) => {
      img.onload = resolve;
      img.onerror = reject;
      img.src = url;
    });
    img.style.width = `${img.naturalWidth / window.devicePixelRatio}px`;
    if (currentUrl) URL.revokeObjectURL(currentUrl);
    currentUrl = url;
    img.hidden = false;
    $("empty").hidden = true;
    document.body.dataset.painted = "true";
  } catch (error) {
    $("status").textContent = message(error);
  }
}

async function takeOpenedFiles() {
  const paths = await qv.invoke("opened_files_take");
  if (paths.length > 0) await showFirstPage(paths[paths.length - 1]);
}

$("open").addEventListener("click", async () => {
  const path = await qv.invoke("plugin:dialog|open", {
    options: { title: "Open a PDF", filters: [{ name: "PDF documents", extensions: ["pdf"] }] },
  });
  if (path) await showFirstPage(path);
});
$("minimize").addEventListener("click", () => qv.invoke("plugin:window|minimize", { label: "main" }));
$("maximize").addEventListener("click", () => qv.invoke("plugin:window|toggle_maximize", { label: "main" }));
$("close").addEventListener("click", () => qv.invoke("plugin:window|close", { label: "main" }));
$("titlebar").addEventListener("mousedown", (event) => {
  if (event.button === 0 && !event.target.closest("button")) qv.invoke("plugin:window|start_dragging", { label: "main" });
});
$("titlebar").addEventListener("dblclick", (event) => {
  if (!event.target.closest("button")) qv.invoke("plugin:window|toggle_maximize", { label: "main" });
});
qv.listen("pdf://opened-files", () => takeOpenedFiles());
qv.listen("window://drag-drop", ({ paths }) => {
  const pdf = paths.find((p) => p.toLowerCase().endsWith(".pdf"));
  if (pdf) showFirstPage(pdf);
});
takeOpenedFiles();
