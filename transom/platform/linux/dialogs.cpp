// Native message dialogs: GTK message dialogs, non-modal, answered through the response signal.
#include <gtk/gtk.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "test_hooks.hpp"
#include "transom/dialog.hpp"

namespace transom::platform {
namespace {

const char* response_name(gint response) {
  switch (response) {
    case GTK_RESPONSE_OK: return "ok";
    case GTK_RESPONSE_CANCEL: return "cancel";
    case GTK_RESPONSE_DELETE_EVENT: return "closed";
    default: return "other";
  }
}

// Test builds: what the shown widget itself holds (not what was asked for), as one JSON line.
void trace_shown(GtkWidget* dialog) {
  nlohmann::json line;
  line["title"] = gtk_window_get_title(GTK_WINDOW(dialog));
  gchar* text = nullptr;
  GtkMessageType type = GTK_MESSAGE_OTHER;
  g_object_get(dialog, "text", &text, "message-type", &type, nullptr);
  line["message"] = text ? text : "";
  g_free(text);
  line["kind"] = type == GTK_MESSAGE_INFO ? "info" : type == GTK_MESSAGE_WARNING ? "warning" : type == GTK_MESSAGE_ERROR ? "error" : "other";
  line["buttons"] = nlohmann::json::array();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GList* buttons = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(GTK_DIALOG(dialog))));
  G_GNUC_END_IGNORE_DEPRECATIONS
  for (GList* b = buttons; b != nullptr; b = b->next) {
    if (!GTK_IS_BUTTON(b->data)) continue;
    const gchar* label = gtk_button_get_label(GTK_BUTTON(b->data));
    line["buttons"].push_back(label ? label : "");
    if (gtk_widget_has_default(GTK_WIDGET(b->data))) line["default"] = label ? label : "";
  }
  g_list_free(buttons);
  line["owner"] = gtk_window_get_transient_for(GTK_WINDOW(dialog)) != nullptr;
  line["modal"] = static_cast<bool>(gtk_window_get_modal(GTK_WINDOW(dialog)));
  std::fprintf(stderr, "dialog shown %s\n", line.dump().c_str());
}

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
        if (hooks::page_loads_traced()) {
          std::fprintf(stderr, "dialog answered %s %s\n", nlohmann::json(gtk_window_get_title(GTK_WINDOW(d))).dump().c_str(),
                       response_name(response));
        }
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
  if (hooks::page_loads_traced()) trace_shown(dialog);
}

}  // namespace
}  // namespace transom::platform

extern "C" void transom_gtk_show_message_dialog(const transom::MessageDialogRequest& request,
                                                std::function<void(bool yes)> on_answer) {
  transom::platform::show_gtk_message_dialog(request, std::move(on_answer));
}
