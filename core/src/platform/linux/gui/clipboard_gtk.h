#pragma once
// The desktop's CLIPBOARD selection through GTK. This process serves the text
// itself while it owns the selection, so "still holds our secret" means "still
// the owner of the secret's copy": any later copy, ours or another program's,
// takes the ownership away and is never cleared.
#include <gtk/gtk.h>

#include "platform/clipboard.h"

namespace tessary::gui {

class GtkSystemClipboard final : public platform::Clipboard {
 public:
  GtkSystemClipboard();
  GtkSystemClipboard(const GtkSystemClipboard&) = delete;
  GtkSystemClipboard& operator=(const GtkSystemClipboard&) = delete;
  ~GtkSystemClipboard() override;

  void set_text(const std::string& text, bool secret) override;
  bool clear_secret() override;

  struct Offer;  // the text this process serves, wiped when the ownership ends

 private:
  // GTK's call when another copy replaces this one.
  static void on_offer_ended(GtkClipboard*, gpointer offer);

  GtkClipboard* clipboard_;
  Offer* current_ = nullptr;  // owned by GTK's callbacks; nullptr once another copy took over
};

}  // namespace tessary::gui
