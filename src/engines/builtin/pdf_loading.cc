#include "engines/builtin/pdf_loading.h"

#include <cstring>
#include <initializer_list>

namespace pdfworker {
namespace {

// MuPDF's crypt setup throws generic errors, so the kind of a failed setup is read from the
// dictionary itself; these checks follow the conditions under which that setup gives up.

// What an encryption dictionary's setup gives before any password is tried: kNone when MuPDF
// supports it, kInvalidEncryption when it is malformed, kUnsupportedAlgorithm when its
// handler, version, revision or method is not supported. May throw (MuPDF errors).
LoadFailure classify_encryption(fz_context* ctx, pdf_obj* encrypt);

int int_or(fz_context* ctx, pdf_obj* dict, pdf_obj* key, int fallback) {
  pdf_obj* value = pdf_dict_get(ctx, dict, key);
  return pdf_is_number(ctx, value) ? pdf_to_int(ctx, value) : fallback;
}

bool string_of_length(fz_context* ctx, pdf_obj* value, std::size_t length, bool at_least) {
  if (!pdf_is_string(ctx, value)) return false;
  const std::size_t actual = pdf_to_str_len(ctx, value);
  return at_least ? actual >= length : actual == length;
}

// A named crypt filter (/StmF or /StrF) of a version 4 or 5 dictionary.
LoadFailure classify_crypt_filter(fz_context* ctx, pdf_obj* encrypt, pdf_obj* name, int revision,
                                  int length) {
  const bool identity = pdf_name_eq(ctx, name, PDF_NAME(Identity));
  if (!identity && !pdf_name_eq(ctx, name, PDF_NAME(StdCF))) {
    return LoadFailure::kUnsupportedAlgorithm;
  }
  pdf_obj* filters = pdf_dict_get(ctx, encrypt, PDF_NAME(CF));
  if (!pdf_is_dict(ctx, filters)) return LoadFailure::kNone;
  pdf_obj* filter = pdf_dict_get(ctx, filters, name);
  if (!pdf_is_dict(ctx, filter)) {
    return identity ? LoadFailure::kNone : LoadFailure::kInvalidEncryption;
  }
  pdf_obj* method = pdf_dict_get(ctx, filter, PDF_NAME(CFM));
  if (pdf_is_name(ctx, method)) {
    if (pdf_name_eq(ctx, method, PDF_NAME(AESV2))) {
      length = 128;
    } else if (pdf_name_eq(ctx, method, PDF_NAME(AESV3))) {
      length = 256;
    } else if (!pdf_name_eq(ctx, method, PDF_NAME(V2)) &&
               !pdf_name_eq(ctx, method, PDF_NAME(None))) {
      // MuPDF would go on without decrypting and show garbage.
      return LoadFailure::kUnsupportedAlgorithm;
    }
  }
  length = int_or(ctx, filter, PDF_NAME(Length), length);
  if (length < 40) length *= 8;
  if (length % 8 != 0) return LoadFailure::kInvalidEncryption;
  if (revision <= 4 && (length < 40 || length > 128)) return LoadFailure::kInvalidEncryption;
  return LoadFailure::kNone;
}

// The first element of a two-element /ID array, as the key computation of revisions 2-4 needs.
bool has_usable_id(fz_context* ctx, pdf_obj* id) {
  return pdf_is_array(ctx, id) && pdf_array_len(ctx, id) == 2 &&
         pdf_is_string(ctx, pdf_array_get(ctx, id, 0));
}

int revision_of(fz_context* ctx, pdf_obj* encrypt) {
  pdf_obj* value = pdf_dict_get(ctx, encrypt, PDF_NAME(R));
  if (pdf_is_int(ctx, value)) return pdf_to_int(ctx, value);
  const int version = int_or(ctx, encrypt, PDF_NAME(V), 0);
  return version < 2 ? 2 : (version == 2 ? 3 : 4);
}

// Opens the bytes; gives 0 or the caught error code.
int open_stream(fz_context* ctx, const unsigned char* data, std::size_t size, pdf_document** out) {
  fz_stream* stream = nullptr;
  pdf_document* doc = nullptr;
  int code = FZ_ERROR_NONE;
  fz_var(stream);
  fz_var(doc);
  fz_try(ctx) {
    stream = fz_open_memory(ctx, data, size);
    doc = pdf_open_document_with_stream(ctx, stream);
  }
  fz_always(ctx) { fz_drop_stream(ctx, stream); }
  fz_catch(ctx) {
    code = fz_caught(ctx);
    doc = nullptr;
  }
  *out = doc;
  return code;
}

bool is_name_end(unsigned char c) {
  return std::strchr(" \t\r\n\f/<>[]()%{}", c) != nullptr || c == '\0';
}

// The open failed: when the trailer names an encryption dictionary that MuPDF cannot set up,
// say why. The trailer is read from a copy in which the key /Encrypt is renamed (same length,
// so every offset holds) and therefore not acted on.
LoadFailure classify_failed_open(fz_context* ctx, const unsigned char* data, std::size_t size) {
  static const char kKey[] = "/Encrypt";
  const std::size_t key_length = sizeof kKey - 1;
  unsigned char* copy = nullptr;
  pdf_document* doc = nullptr;
  LoadFailure result = LoadFailure::kInvalid;
  fz_var(copy);
  fz_var(doc);
  fz_var(result);
  fz_try(ctx) {
    copy = static_cast<unsigned char*>(fz_malloc(ctx, size > 0 ? size : 1));
    if (size > 0) std::memcpy(copy, data, size);
    bool renamed = false;
    for (std::size_t i = 0; i + key_length <= size; ++i) {
      if (std::memcmp(copy + i, kKey, key_length) == 0 &&
          (i + key_length == size || is_name_end(copy[i + key_length]))) {
        copy[i + key_length - 1] = '_';
        renamed = true;
      }
    }
    const int code = renamed ? open_stream(ctx, copy, size, &doc) : FZ_ERROR_GENERIC;
    if (code == FZ_ERROR_MEMORY) result = LoadFailure::kOutOfMemory;
    if (code == FZ_ERROR_NONE) {
      pdf_obj* encrypt = pdf_dict_gets(ctx, pdf_trailer(ctx, doc), "Encryp_");
      if (pdf_is_dict(ctx, encrypt)) {
        const LoadFailure kind = classify_encryption(ctx, encrypt);
        if (kind != LoadFailure::kNone) result = kind;
      }
    }
  }
  fz_always(ctx) {
    pdf_drop_document(ctx, doc);
    fz_free(ctx, copy);
  }
  fz_catch(ctx) {
    result = fz_caught(ctx) == FZ_ERROR_MEMORY ? LoadFailure::kOutOfMemory : LoadFailure::kInvalid;
  }
  return result;
}

// The catalog's /Pages reference when the trailer's /Root is a reference to a dictionary and
// /Pages is a reference; else null. Before the rebuild a /Pages reference to an object that the
// table does not hold is refused too, since the rebuild may find it; after the rebuild it is
// kept, and the page list falls back on its scan.
pdf_obj* usable_tree_root(fz_context* ctx, pdf_document* doc, bool need_target) {
  pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
  if (!pdf_is_indirect(ctx, root)) return nullptr;
  pdf_obj* catalog = pdf_resolve_indirect_chain(ctx, root);
  if (!pdf_is_dict(ctx, catalog)) return nullptr;
  pdf_obj* pages = pdf_dict_get(ctx, catalog, PDF_NAME(Pages));
  if (!pdf_is_indirect(ctx, pages)) return nullptr;
  if (!need_target) return pages;
  pdf_obj* target = pdf_resolve_indirect_chain(ctx, pages);
  return target != nullptr && !pdf_is_null(ctx, target) ? pages : nullptr;
}

// The encryption dictionary as the file holds it (kept; the caller drops it). After MuPDF has
// repaired a damaged file at open, its cached /Encrypt object was loaded once the document's
// crypt was set up, so its strings went through the document's own string decryption: O, U, OE
// and UE then hold garbage, and with AES a random last byte can shorten them. MuPDF set up its
// crypt from the dictionary before that, so only what we read here is affected.
pdf_obj* load_encryption_dictionary(fz_context* ctx, pdf_document* doc, pdf_obj* reference) {
  if (pdf_is_indirect(ctx, reference)) {
    // Null for an object inside an object stream, whose strings are never decrypted one by one.
    pdf_obj* raw = pdf_load_unencrypted_object(ctx, doc, pdf_to_num(ctx, reference));
    if (pdf_is_dict(ctx, raw)) return raw;
    pdf_drop_obj(ctx, raw);
  }
  return pdf_keep_obj(ctx, pdf_resolve_indirect_chain(ctx, reference));
}

// Encryption setup: kNone when the empty password opens the document, else the failure.
// `encrypt` is the dictionary as the file holds it. May throw.
LoadFailure check_encryption(fz_context* ctx, pdf_document* doc, pdf_obj* encrypt) {
  const LoadFailure kind = classify_encryption(ctx, encrypt);
  if (kind != LoadFailure::kNone) return kind;
  if (pdf_authenticate_password(ctx, doc, "")) return LoadFailure::kNone;
  const int revision = revision_of(ctx, encrypt);
  const bool needs_id = revision >= 2 && revision <= 4;
  if (needs_id && !has_usable_id(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(ID)))) {
    return LoadFailure::kMissingIdEntry;
  }
  return LoadFailure::kPasswordProtected;
}

// Encryption checks, then /Root and /Pages with one forced rebuild. May throw.
LoadFailure check_document(fz_context* ctx, pdf_document* doc, pdf_obj** tree_root) {
  pdf_obj* reference = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Encrypt));
  const bool encrypted = pdf_is_dict(ctx, reference);
  if (encrypted) {
    pdf_obj* encrypt = load_encryption_dictionary(ctx, doc, reference);
    LoadFailure kind = LoadFailure::kNone;
    fz_var(kind);
    fz_try(ctx) { kind = check_encryption(ctx, doc, encrypt); }
    fz_always(ctx) { pdf_drop_obj(ctx, encrypt); }
    fz_catch(ctx) { fz_rethrow(ctx); }
    if (kind != LoadFailure::kNone) return kind;
  }

  *tree_root = usable_tree_root(ctx, doc, true);
  if (*tree_root != nullptr) return LoadFailure::kNone;

  // Rebuild the object table from the file's objects, as MuPDF does itself after a damaged
  // cross-reference table, then look again.
  if (doc->xref_index != nullptr) {
    std::memset(doc->xref_index, 0, sizeof(int) * doc->max_xref_len);
  }
  pdf_repair_xref(ctx, doc);
  pdf_repair_obj_stms(ctx, doc);
  // The rebuild keeps the file's last trailer /Root, and looks for the catalog only when there
  // is none: a /Root that is not a reference to a dictionary cannot name the catalog, so it goes.
  pdf_obj* repaired_trailer = pdf_trailer(ctx, doc);
  pdf_obj* named_root = pdf_dict_get(ctx, repaired_trailer, PDF_NAME(Root));
  if (!pdf_is_indirect(ctx, named_root) || !pdf_is_dict(ctx, named_root)) {
    pdf_dict_del(ctx, repaired_trailer, PDF_NAME(Root));
  }
  pdf_repair_trailer(ctx, doc);
  if (encrypted) pdf_clear_xref(ctx, doc);  // objects parsed by the rebuild were not decrypted
  *tree_root = usable_tree_root(ctx, doc, false);
  return *tree_root != nullptr ? LoadFailure::kNone : LoadFailure::kInvalid;
}

LoadFailure classify_encryption(fz_context* ctx, pdf_obj* encrypt) {
  pdf_obj* filter = pdf_dict_get(ctx, encrypt, PDF_NAME(Filter));
  if (!pdf_is_name(ctx, filter)) return LoadFailure::kInvalidEncryption;
  if (!pdf_name_eq(ctx, filter, PDF_NAME(Standard))) return LoadFailure::kUnsupportedAlgorithm;

  const int version = int_or(ctx, encrypt, PDF_NAME(V), 0);
  if (version != 0 && version != 1 && version != 2 && version != 4 && version != 5) {
    return LoadFailure::kUnsupportedAlgorithm;
  }
  if (!pdf_is_int(ctx, pdf_dict_get(ctx, encrypt, PDF_NAME(R))) && version > 4) {
    return LoadFailure::kInvalidEncryption;
  }
  const int revision = revision_of(ctx, encrypt);
  if (revision < 1 || revision > 6) return LoadFailure::kUnsupportedAlgorithm;

  pdf_obj* owner = pdf_dict_get(ctx, encrypt, PDF_NAME(O));
  if (!string_of_length(ctx, owner, 32, false) &&
      !(revision >= 5 && string_of_length(ctx, owner, 48, true))) {
    return LoadFailure::kInvalidEncryption;
  }
  pdf_obj* user = pdf_dict_get(ctx, encrypt, PDF_NAME(U));
  if (!pdf_is_string(ctx, user) ||
      (pdf_to_str_len(ctx, user) > 32 && !(revision >= 5 && pdf_to_str_len(ctx, user) >= 48))) {
    return LoadFailure::kInvalidEncryption;
  }
  if (revision == 5 || revision == 6) {
    if (!string_of_length(ctx, pdf_dict_get(ctx, encrypt, PDF_NAME(OE)), 32, false) ||
        !string_of_length(ctx, pdf_dict_get(ctx, encrypt, PDF_NAME(UE)), 32, false)) {
      return LoadFailure::kInvalidEncryption;
    }
  }

  int length = 40;
  if (version == 2 || version == 4) {
    length = int_or(ctx, encrypt, PDF_NAME(Length), 40);
    if (length < 40) length *= 8;
    if (length % 8 != 0 || length < 40 || length > 128) return LoadFailure::kInvalidEncryption;
  }
  if (version == 5) length = 256;
  if (version == 4 || version == 5) {
    for (pdf_obj* key : {PDF_NAME(StmF), PDF_NAME(StrF)}) {
      pdf_obj* name = pdf_dict_get(ctx, encrypt, key);
      if (!pdf_is_name(ctx, name)) continue;
      const LoadFailure kind = classify_crypt_filter(ctx, encrypt, name, revision, length);
      if (kind != LoadFailure::kNone) return kind;
    }
  }
  return LoadFailure::kNone;
}

}  // namespace

LoadFailure open_pdf(fz_context* ctx, const unsigned char* data, std::size_t size,
                     pdf_document** doc_out, pdf_obj** tree_root) {
  *doc_out = nullptr;
  *tree_root = nullptr;
  pdf_document* doc = nullptr;
  const int code = open_stream(ctx, data, size, &doc);
  if (code == FZ_ERROR_MEMORY) return LoadFailure::kOutOfMemory;
  if (code != FZ_ERROR_NONE) return classify_failed_open(ctx, data, size);

  LoadFailure result = LoadFailure::kNone;
  fz_var(result);
  fz_try(ctx) { result = check_document(ctx, doc, tree_root); }
  fz_catch(ctx) {
    result = fz_caught(ctx) == FZ_ERROR_MEMORY ? LoadFailure::kOutOfMemory : LoadFailure::kInvalid;
  }
  if (result != LoadFailure::kNone) {
    pdf_drop_document(ctx, doc);
    *tree_root = nullptr;
    return result;
  }
  *doc_out = doc;
  return LoadFailure::kNone;
}

}  // namespace pdfworker
