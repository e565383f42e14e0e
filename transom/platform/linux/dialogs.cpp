// Native message dialogs: GTK message dialogs, non-modal, answered through the response signal.
#include <gtk/gtk.h>

#include "transom/dialog.hpp"

namespace transom::platform {
namespace {

void show_gtk_message_dialog(const MessageDialogRequest& request, std::function<void(bool yes)> on_answer) {
  GtkMessageType type = request.kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                        : request.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                               : GTK_MESSAGE_INFO;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), type, GTK_BUTTONS_NONE, "%s", request.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  using K = MessageButtons::Kind;
  const auto& b = request.buttons;
  switch (b.kind) {
    case K::Ok: gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK); break;
    case K::OkCancel:
      gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
      gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL);
      break;
    case K::YesNo:
      gtk_dialog_add_button(GTK_DIALOG(dialog), "Yes", GTK_RESPONSE_OK);
      gtk_dialog_add_button(GTK_DIALOG(dialog), "No", GTK_RESPONSE_CANCEL);
      break;
    case K::OkCustom: gtk_dialog_add_button(GTK_DIALOG(dialog), b.ok_label.c_str(), GTK_RESPONSE_OK); break;
    case K::OkCancelCustom:
      gtk_dialog_add_button(GTK_DIALOG(dialog), b.ok_label.c_str(), GTK_RESPONSE_OK);
      gtk_dialog_add_button(GTK_DIALOG(dialog), b.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
      break;
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  auto* answer = new std::function<void(bool)>(std::move(on_answer));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* fn = static_cast<std::function<void(bool)>*>(data);
        if (*fn) {
          auto once = std::move(*fn);
          *fn = nullptr;
          once(response == GTK_RESPONSE_OK);
        }
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      answer, [](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); }, GConnectFlags(0));
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace
}  // namespace transom::platform

extern "C" void transom_gtk_show_message_dialog(const transom::MessageDialogRequest& request,
                                                std::function<void(bool yes)> on_answer) {
  transom::platform::show_gtk_message_dialog(request, std::move(on_answer));
}
