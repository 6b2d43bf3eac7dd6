/*
 * Offers text on the desktop clipboard and wipes each copy from memory once its offer ends.
 * Setting text hands GTK a heap-allocated Offer and two callbacks: serve answers pastes from it,
 * and on_offer_ended frees it when the selection is replaced or cleared. current_ marks the offer
 * still in force, which is how clear_secret knows whether a secret is still there to remove. An
 * offer's owner pointer stays valid because the destructor clears the selection first.
 */
#include "platform/linux/gui/clipboard_gtk.h"

#include <openssl/crypto.h>

#include <stdexcept>
#include <string>

namespace tessary::gui {

// Clipboard managers that honour this target keep the value out of their history.
constexpr const char* kPasswordHintTarget = "x-kde-passwordManagerHint";
constexpr char kPasswordHintValue[] = "secret";

struct GtkSystemClipboard::Offer {
  GtkSystemClipboard* owner;
  std::string text;
  bool secret;
  ~Offer() { OPENSSL_cleanse(text.data(), text.size()); }
};

namespace {

using Offer = GtkSystemClipboard::Offer;

void serve(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  const auto* offer = static_cast<const Offer*>(data);
  GdkAtom target = gtk_selection_data_get_target(selection);
  if (target == gdk_atom_intern_static_string(kPasswordHintTarget)) {
    // The length leaves out the terminating zero: 7 array bytes give 6.
    gtk_selection_data_set(selection, target, 8, reinterpret_cast<const guchar*>(kPasswordHintValue),
                           sizeof kPasswordHintValue - 1);
    return;
  }
  gtk_selection_data_set_text(selection, offer->text.c_str(), static_cast<gint>(offer->text.size()));
}

}  // namespace

GtkSystemClipboard::GtkSystemClipboard() : clipboard_(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)) {}

GtkSystemClipboard::~GtkSystemClipboard() {
  // The selection stays ours until the process ends; the text must not outlive us.
  if (current_) gtk_clipboard_clear(clipboard_);
}

void GtkSystemClipboard::set_text(const std::string& text, bool secret) {
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  if (secret) gtk_target_list_add(list, gdk_atom_intern_static_string(kPasswordHintTarget), 0, 0);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);

  auto* offer = new Offer{this, text, secret};
  // Replacing our own earlier copy ends it first (its callback clears current_).
  const gboolean ok = gtk_clipboard_set_with_data(clipboard_, targets, static_cast<guint>(count), serve,
                                                  on_offer_ended, offer);
  gtk_target_table_free(targets, count);
  if (!ok) {
    // On failure GTK ignores the callbacks, so the new offer has to be freed here.
    delete offer;
    throw std::runtime_error("无法取得系统剪贴板");
  }
  current_ = offer;
}

bool GtkSystemClipboard::clear_secret() {
  if (!current_ || !current_->secret) return false;
  // Replacing the offer makes GTK run on_offer_ended for the secret one, which wipes it.
  set_text("", false);
  return true;
}

void GtkSystemClipboard::on_offer_ended(GtkClipboard*, gpointer data) {
  auto* offer = static_cast<Offer*>(data);
  // An offer that ends after a newer one was recorded must not reset the pointer to the newer one.
  if (offer->owner->current_ == offer) offer->owner->current_ = nullptr;
  delete offer;
}

}  // namespace tessary::gui
