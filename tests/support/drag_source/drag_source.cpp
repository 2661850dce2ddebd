// Usage: drag_source <x> <y> <file>...
// Opens a small window at the right edge of the screen offering the files as a
// text/uri-list drag, then presses the pointer on it, moves to (x, y) in steps and releases
// there. With "--leave" as the first argument it moves back to its own window instead of
// releasing over (x, y). Exits 0 once the drag has ended.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_uris;
bool g_leave = false;
int g_x = 0, g_y = 0;
constexpr int kSourceX = 1500, kSourceY = 100, kSourceSize = 200;

void drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  std::vector<gchar*> list;
  for (auto& u : g_uris) list.push_back(u.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(data, list.data());
}

void move_to(Display* display, int x, int y) {
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XFlush(display);
}

// Runs the pointer script step by step from the main loop, so GTK can answer the XDND
// messages between the steps.
gboolean step(gpointer) {
  static int n = 0;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const int cx = kSourceX + kSourceSize / 2, cy = kSourceY + kSourceSize / 2;
  constexpr int kSteps = 30;
  ++n;
  if (n == 1) {
    move_to(display, cx, cy);
  } else if (n == 2) {
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XFlush(display);
  } else if (n < 3 + kSteps) {
    const int i = n - 2;
    move_to(display, cx + (g_x - cx) * i / kSteps, cy + (g_y - cy) * i / kSteps);
  } else if (g_leave && n < 3 + 2 * kSteps) {
    const int i = n - 2 - kSteps;
    move_to(display, g_x + (cx - g_x) * i / kSteps, g_y + (cy - g_y) * i / kSteps);
  } else {
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    g_timeout_add(
        1500,
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--leave") == 0) {
    g_leave = true;
    first = 2;
  }
  if (argc < first + 3) return 2;
  g_x = std::atoi(argv[first]);
  g_y = std::atoi(argv[first + 1]);
  for (int i = first + 2; i < argc; ++i) {
    gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
    g_uris.emplace_back(uri);
    g_free(uri);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(window), kSourceX, kSourceY);
  gtk_window_set_default_size(GTK_WINDOW(window), kSourceSize, kSourceSize);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(drag_data_get), nullptr);
  gtk_widget_show_all(window);
  g_timeout_add(
      500,
      [](gpointer) -> gboolean {
        g_timeout_add(30, step, nullptr);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  return 0;
}
