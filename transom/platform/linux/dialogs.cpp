// Native message dialogs: GTK message dialogs, non-modal, answered through the response signal,
// each with the icon theme's image of its kind.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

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

// GTK 3 message dialogs draw no image for their kind; the theme's icons stand in for the task
// dialog's information, warning and error icons.
const char* kind_icon(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning: return "dialog-warning";
    case MessageKind::Error: return "dialog-error";
    case MessageKind::Info: break;
  }
  return "dialog-information";
}

// The box beside the text, where the dialog's own template keeps its image.
GtkBox* image_box(GtkWidget* dialog) {
  GtkWidget* parent = gtk_widget_get_parent(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog)));
  return GTK_IS_BOX(parent) ? GTK_BOX(parent) : nullptr;
}

// Not gtk_message_dialog_set_image: besides being deprecated, it turns the kind to "other", and
// the accessible role and name of the dialog come from the kind.
void add_kind_image(GtkWidget* dialog, MessageKind kind) {
  GtkBox* box = image_box(dialog);
  if (box == nullptr) return;
  GtkWidget* image = gtk_image_new_from_icon_name(kind_icon(kind), GTK_ICON_SIZE_DIALOG);
  gtk_widget_set_halign(image, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(image, GTK_ALIGN_START);
  gtk_box_pack_start(box, image, FALSE, FALSE, 0);
  gtk_box_reorder_child(box, image, 0);
}

// The message label wraps at blanks, and inside a word only where the word is longer than a line:
// an address or a signature text in an error has no blank, and would otherwise make the dialog one
// line as wide as the text, mostly off the screen. No hyphen is drawn at such a break, since it
// would read as part of the address. A text longer than a line is laid out that wide anyway;
// saying so spares the label its narrowest layout, one character a line, whose cost grows with the
// square of a long word (seconds for a word of two thousand characters).
void wrap_long_words(GtkWidget* dialog, const std::string& message) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))));
  for (GList* c = children; c != nullptr; c = c->next) {
    if (!GTK_IS_LABEL(c->data)) continue;
    GtkLabel* label = GTK_LABEL(c->data);
    gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
    PangoAttrList* given = gtk_label_get_attributes(label);
    PangoAttrList* attributes = given ? pango_attr_list_copy(given) : pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
    gtk_label_set_attributes(label, attributes);
    pango_attr_list_unref(attributes);
    const int line = gtk_label_get_max_width_chars(label);
    const auto characters = g_utf8_strlen(message.data(), static_cast<gssize>(message.size()));
    if (line > 0 && characters > line) gtk_label_set_width_chars(label, line);
  }
  g_list_free(children);
}

// Test builds: the image beside the text, and what the widget's icon theme draws for it at its
// size (null when there is no image, or the theme has no such icon).
nlohmann::json traced_image(GtkWidget* dialog) {
  GtkBox* box = image_box(dialog);
  GtkWidget* image = nullptr;
  GList* children = box ? gtk_container_get_children(GTK_CONTAINER(box)) : nullptr;
  for (GList* c = children; c != nullptr && image == nullptr; c = c->next) {
    if (GTK_IS_IMAGE(c->data)) image = GTK_WIDGET(c->data);
  }
  g_list_free(children);
  if (image == nullptr || gtk_image_get_storage_type(GTK_IMAGE(image)) != GTK_IMAGE_ICON_NAME) return nullptr;
  const gchar* name = nullptr;
  GtkIconSize icon_size = GTK_ICON_SIZE_INVALID;
  gtk_image_get_icon_name(GTK_IMAGE(image), &name, &icon_size);
  int size = gtk_image_get_pixel_size(GTK_IMAGE(image));
  if (size < 0 && !gtk_icon_size_lookup(icon_size, &size, nullptr)) size = 0;
  nlohmann::json traced{{"icon", name ? name : ""}, {"size", size}, {"visible", static_cast<bool>(gtk_widget_get_visible(image))}};
  GtkIconTheme* theme = gtk_icon_theme_get_for_screen(gtk_widget_get_screen(image));
  GdkPixbuf* pixbuf = name ? gtk_icon_theme_load_icon_for_scale(theme, name, size, gtk_widget_get_scale_factor(image),
                                                                GtkIconLookupFlags(0), nullptr)
                           : nullptr;
  traced["pixbuf"] = nullptr;
  if (pixbuf != nullptr) {
    // Blank when every pixel is fully transparent: a file of the right size that draws nothing.
    bool blank = true;
    if (gdk_pixbuf_get_has_alpha(pixbuf) && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
      const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
      const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
      for (int y = 0; y < gdk_pixbuf_get_height(pixbuf) && blank; ++y) {
        for (int x = 0; x < gdk_pixbuf_get_width(pixbuf) && blank; ++x) blank = pixels[y * stride + x * channels + 3] == 0;
      }
    } else {
      blank = false;
    }
    traced["pixbuf"] = {{"width", gdk_pixbuf_get_width(pixbuf)}, {"height", gdk_pixbuf_get_height(pixbuf)}, {"blank", blank}};
    g_object_unref(pixbuf);
  }
  return traced;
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
  line["image"] = traced_image(dialog);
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
  add_kind_image(dialog, request.kind);
  wrap_long_words(dialog, request.message);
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
