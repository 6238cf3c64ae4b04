/*
 * Draws cables so that later ones lie over earlier ones, skipping a cable when either end has no
 * canvas record or is not shown.
 */
#include "gui/connection_manager.h"

#include "gui/gui.h"
#include "gui/renderer.h"

namespace gui::connection_manager {

void drawEdges(GUI& gui) {
    for (const graph::Edge& edge : gui.edges) {
        const GUINode* from = gui.gui_nodes.find(edge.source);
        const GUINode* to = gui.gui_nodes.find(edge.target);
        if (!from || !to || !gui.isShown(*from) || !gui.isShown(*to)) continue;
        renderer::drawEdgeStyled(gui, *from, *to, edge, false);
    }
}

}  // namespace gui::connection_manager
