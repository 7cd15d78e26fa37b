#include "framework/main_thread.hpp"

#include <glib.h>

namespace plimo::framework {

void run_on_main(std::function<void()> job) {
  auto* boxed = new std::function<void()>(std::move(job));
  // Sources of one priority are dispatched in the order they were added.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace plimo::framework
