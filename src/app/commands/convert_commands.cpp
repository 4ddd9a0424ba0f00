/*
 * Starts export, image-to-PDF and OCR work and answers the calls that asked for it. The three
 * start functions read their arguments, pass them with the onEvent channel to a job starter and
 * respond with what it returns. The OCR probe reads no arguments and settles its call from the
 * blocking pool.
 */
#include "app/commands/commands.h"

#include "app/command.h"
#include "app/commands/records.h"
#include "app/runtime.h"
#include "pdf/convert/export_job.h"
#include "pdf/convert/topdf/images_to_pdf.h"
#include "pdf/ocr/ocr_info.h"
#include "pdf/ocr/ocr_job.h"

namespace qv {

void pdf_export_start(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, options, args.required<convert::ExportOptions>("options"));
  QV_ARG(call, path, args.required<std::string>("path"));
  QV_ARG(call, channel, args.channel("onEvent"));
  // The options, path and channel are moved away here, so nothing after this statement may use
  // them.
  respond_result(call, convert::start_export_thread(call->app().engine->shared, doc, std::move(options),
                                                    std::move(path), std::move(channel)));
}

void pdf_images_to_pdf_start(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, images, args.required<std::vector<std::string>>("images"));
  QV_ARG(call, path, args.required<std::string>("path"));
  QV_ARG(call, page_size, args.optional<convert::ImagePageSize>("pageSize"));
  QV_ARG(call, channel, args.channel("onEvent"));
  // The page size stays an optional, so the starter can see that none was chosen.
  respond_result(call, convert::start_images_thread(std::move(images), path, page_size, std::move(channel)));
}

void pdf_ocr_info(const CallPtr& call) {
  // The probe may start Tesseract and wait for it: the blocking pool runs it.
  call->app().blocking->spawn([call] {
    // An exception that left this task would leave the call unanswered, so it becomes a rejection
    // carrying its text.
    try {
      call->resolve(ocr::ocr_info_to_json(ocr::probe_ocr_engines()));
    } catch (const std::exception& e) {
      call->reject(write_error_json(app_error("INTERNAL", e.what())));
    }
  });
}

void pdf_ocr_start(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, options, args.required<ocr::OcrOptions>("options"));
  QV_ARG(call, channel, args.channel("onEvent"));
  respond_result(call, ocr::start_ocr_thread(call->app().engine->shared, doc, std::move(options), std::move(channel)));
}

}  // namespace qv
