/*
 * Lists, fills, resets and flattens form fields through engine jobs. Setting and resetting answer
 * with a DocState and use submit_document_job. Listing and flattening produce other types, so they
 * use submit_command_job, whose last lambda turns the result into JSON.
 */
#include "app/commands/commands.h"

#include "app/command.h"
#include "app/commands/records.h"
#include "pdf/forms/fields.h"
#include "pdf/forms/flatten.h"
#include "pdf/forms/reset.h"
#include "pdf/forms/set_value.h"

namespace qv {

void pdf_forms_list(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  // The work is split in two: the first lambda needs the engine context, the second sees only the
  // finished list.
  submit_command_job<std::vector<FormFieldInfo>>(
      call, priority::kDocument, std::nullopt, [doc](EngineContext& ctx) { return list_form_fields_job(ctx, doc); },
      [](std::vector<FormFieldInfo> list) { return form_field_list_to_json(list); });
}

void pdf_forms_set(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, field, args.required<std::string>("field"));
  QV_ARG(call, input, args.required<FieldInput>("input"));
  // Both values are moved into the closure because the job may run after this function has
  // returned and its locals are gone.
  submit_document_job<DocState>(call, [doc, field = std::move(field), input = std::move(input)](EngineContext& ctx) {
    return set_form_field_job(ctx, doc, field, input);
  });
}

void pdf_forms_reset(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  submit_document_job<DocState>(call, [doc](EngineContext& ctx) { return reset_form_job(ctx, doc); });
}

void pdf_forms_flatten(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  // Required, so a caller has to state its choice instead of relying on a default.
  QV_ARG(call, annotations, args.required<bool>("annotations"));
  submit_command_job<FlattenResult>(
      call, priority::kDocument, std::nullopt,
      [doc, annotations](EngineContext& ctx) { return pdf_forms_flatten_job(ctx, doc, annotations); },
      [](FlattenResult r) {
        // The state as every edit answers it, and the annotations that had
        // nothing to draw and so stayed.
        Json out = doc_state_to_json(r.state);
        // Added beside the state's own keys, not around them, so code that reads a plain state can
        // read this answer too.
        out["notFlattened"] = r.not_flattened;
        return out;
      });
}

}  // namespace qv
