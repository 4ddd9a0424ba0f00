#include "shell/print_operation.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "shell/main_thread.h"

namespace qv::shell {

namespace {

struct PrintJob {
  PrintRequest request;
  PrintRun run;
  GtkPrintOperation* op = nullptr;
  // The first page that could not be drawn stops the job with its reason.
  std::optional<std::string> error;
  bool run_returned = false;
  std::optional<GtkPrintOperationResult> done_result;
  bool ended = false;
  // Set on the main thread once GTK has said "done": it has then let go of
  // the print context and its cairo surface, and a page still being drawn
  // must not reach them. Read by the page threads too, so that a page asked
  // for just before the end is not drawn at all.
  std::atomic<bool> operation_done{false};
};

using JobPtr = std::shared_ptr<PrintJob>;

PrintJob& job_of(gpointer data) { return **static_cast<JobPtr*>(data); }

void end_job(JobPtr* holder, GtkPrintOperationResult result) {
  PrintJob& job = **holder;
  if (job.ended) return;
  job.ended = true;
  PrintOutcome outcome;
  if (job.error) {
    outcome = {PrintOutcome::Kind::failed, *job.error};
  } else if (result == GTK_PRINT_OPERATION_RESULT_ERROR) {
    GError* error = nullptr;
    gtk_print_operation_get_error(job.op, &error);
    outcome = {PrintOutcome::Kind::failed, error ? error->message : "The document could not be printed."};
    if (error) g_error_free(error);
  } else if (result == GTK_PRINT_OPERATION_RESULT_CANCEL) {
    outcome = {PrintOutcome::Kind::cancelled, {}};
  }
  auto finished = std::move(job.run.finished);
  GtkPrintOperation* op = job.op;
  g_signal_handlers_disconnect_by_data(op, holder);
  delete holder;
  g_object_unref(op);
  if (finished) finished(std::move(outcome));
}

void on_done(GtkPrintOperation*, GtkPrintOperationResult result, gpointer data) {
  PrintJob& job = job_of(data);
  job.operation_done = true;
  if (job.run_returned) {
    end_job(static_cast<JobPtr*>(data), result);
  } else {
    job.done_result = result;
  }
}

// Each sheet is turned like its page, so that a wide page fills it.
void on_request_page_setup(GtkPrintOperation*, GtkPrintContext*, gint page_nr, GtkPageSetup* setup, gpointer data) {
  const auto& sizes = job_of(data).request.page_sizes;
  if (page_nr < 0 || size_t(page_nr) >= sizes.size()) return;
  const auto& size = sizes[size_t(page_nr)];
  gtk_page_setup_set_orientation(setup,
                                 size[0] > size[1] ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT);
}

// Paper points per page point: the page fitted into the printable area.
double sheet_fit(GtkPrintContext* context, const std::array<float, 2>& size) {
  const double width = gtk_print_context_get_width(context);
  const double height = gtk_print_context_get_height(context);
  if (!(size[0] > 0 && size[1] > 0)) return 1.0;
  return std::min(width / size[0], height / size[1]);
}

// The picture laid centred onto the printable area at the page's fitted size.
void lay_picture(GtkPrintContext* context, PrintedPage& picture, const std::array<float, 2>& size) {
  if (picture.width == 0 || picture.height == 0) return;
  cairo_t* cr = gtk_print_context_get_cairo_context(context);
  const double fit = sheet_fit(context, size);
  const double w = size[0] * fit, h = size[1] * fit;
  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(picture.bgra.data(), CAIRO_FORMAT_RGB24, int(picture.width),
                                          int(picture.height), int(picture.width) * 4);
  cairo_save(cr);
  cairo_translate(cr, (gtk_print_context_get_width(context) - w) / 2, (gtk_print_context_get_height(context) - h) / 2);
  cairo_scale(cr, w / picture.width, h / picture.height);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  // Finishing copies the pixels into whatever still refers to them (the
  // printing surface records the paint), so they can be let go now.
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
}

// Whether a page drawn for the operation may still be laid onto its sheet:
// not once the operation has ended (its print context and surface are gone)
// nor once it is finishing after a Cancel (the surface is being closed).
bool operation_takes_pages(const PrintJob& job, GtkPrintOperation* op) {
  return !job.operation_done && !gtk_print_operation_is_finished(op);
}

void on_draw_page(GtkPrintOperation* op, GtkPrintContext* context, gint page_nr, gpointer data) {
  JobPtr job = *static_cast<JobPtr*>(data);
  if (page_nr < 0 || size_t(page_nr) >= job->request.page_sizes.size() || job->error) return;
  const auto page = uint32_t(page_nr);
  const double fit = sheet_fit(context, job->request.page_sizes[page]);
  const auto scale = float(fit * print_dpi(gtk_print_context_get_dpi_x(context)) / 72.0);
  // The page is drawn on a worker thread; the operation waits for it
  // without holding the window (its progress dialog and Cancel stay live).
  gtk_print_operation_set_defer_drawing(op);
  g_object_ref(op);
  g_object_ref(context);
  // Runs on the main thread, where GTK's state can be read. After a Cancel
  // in the progress dialog GTK waits for the page being drawn, then asks for
  // the next one and ends the operation in that same step, releasing its
  // print context while the next page is still being drawn. That page's
  // picture (or failure) arrives late and is dropped without a word to the
  // operation: finishing a page of an ended operation draws onto a print
  // context that is gone.
  auto finish = [job, op, context, page](std::expected<PrintedPage, std::string> picture) {
    if (operation_takes_pages(*job, op)) {
      if (picture) {
        lay_picture(context, *picture, job->request.page_sizes[page]);
      } else {
        if (!job->error) job->error = picture.error();
        gtk_print_operation_cancel(op);
      }
      gtk_print_operation_draw_page_finish(op);
    }
    g_object_unref(context);
    g_object_unref(op);
  };
  try {
    std::thread worker([job, page, scale, finish]() mutable {
      std::expected<PrintedPage, std::string> picture = std::unexpected(std::string());
      // A page asked for as the operation ended is not drawn.
      if (!job->operation_done) picture = job->request.draw(page, scale);
      post_to_main([finish = std::move(finish), picture = std::move(picture)]() mutable { finish(std::move(picture)); });
    });
    // Named before the window goes on, so that whoever looks for the page
    // still being drawn finds it by name.
    pthread_setname_np(worker.native_handle(), "qv-print-page");
    worker.detach();
  } catch (...) {
    finish(std::unexpected(std::string("The page could not be drawn for printing.")));
  }
}

}  // namespace

double print_dpi(double device_dpi) { return std::clamp(device_dpi, 200.0, 300.0); }

void start_print_operation(PrintRequest request, PrintRun run) {
  auto* holder = new JobPtr(std::make_shared<PrintJob>());
  PrintJob& job = **holder;
  job.request = std::move(request);
  job.run = std::move(run);
  GtkPrintOperation* op = gtk_print_operation_new();
  job.op = op;
  gtk_print_operation_set_n_pages(op, int(std::max<size_t>(job.request.page_sizes.size(), 1)));
  gtk_print_operation_set_unit(op, GTK_UNIT_POINTS);
  gtk_print_operation_set_job_name(op, job.request.title.c_str());
  gtk_print_operation_set_show_progress(op, TRUE);
  g_signal_connect(op, "request-page-setup", G_CALLBACK(on_request_page_setup), holder);
  g_signal_connect(op, "draw-page", G_CALLBACK(on_draw_page), holder);
  g_signal_connect(op, "done", G_CALLBACK(on_done), holder);
  GtkPrintOperationAction action = GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG;
  if (job.run.export_to) {
    gtk_print_operation_set_export_filename(op, job.run.export_to->c_str());
    action = GTK_PRINT_OPERATION_ACTION_EXPORT;
  } else {
    // After the dialog the pages print while the window goes on working.
    gtk_print_operation_set_allow_async(op, TRUE);
  }
  GError* error = nullptr;
  GtkPrintOperationResult result = gtk_print_operation_run(op, action, job.run.parent, &error);
  if (error) g_error_free(error);
  job.run_returned = true;
  // Printing goes on after the dialog: "done" ends the job, unless it came already.
  if (result == GTK_PRINT_OPERATION_RESULT_IN_PROGRESS && !job.done_result) return;
  end_job(holder, job.done_result.value_or(result));
}

}  // namespace qv::shell
