// Follows the device without a reload by the user: a device plugged or unplugged, an action
// that starts or ends (in this page or another), or its rides listed afresh show in the page,
// part by part, while a form the user is filling in keeps what the user typed; the progress of a
// running action moves in place.
// A program that stops answering, or answers that this page's token is no longer its own (it
// was restarted with a new one), is shown by the notes the page carries for that.
(function () {
  "use strict";
  var FORBIDDEN = 403;
  var followMs = Number(document.body.getAttribute("data-follow-ms")) || 500;
  var seen = keyOf(document.body.getAttribute("data-state"));
  var timer = null;
  var refreshing = false;

  // The state a page was made in, written by the same rules as JSON.stringify writes it here.
  function keyOf(carried) {
    return carried ? JSON.stringify(JSON.parse(carried)) : null;
  }

  function showOnly(id) {
    ["silent", "restarted"].forEach(function (note) {
      var element = document.getElementById(note);
      if (element) {
        element.hidden = note !== id;
      }
    });
  }

  // A form the user changed a field of, or is in now: it is not replaced.
  function edited(node) {
    return node.nodeType === Node.ELEMENT_NODE && node.tagName === "FORM" && node.id !== "" &&
      (node.getAttribute("data-edited") === "yes" || node.contains(document.activeElement));
  }

  // Gives current the children of fresh, keeping in place each form of current the user edits.
  function merge(current, fresh) {
    var kept = {};
    Array.prototype.slice.call(current.childNodes).forEach(function (node) {
      if (edited(node)) {
        kept[node.id] = node;
      } else {
        current.removeChild(node);
      }
    });
    var before = current.firstChild;
    Array.prototype.slice.call(fresh.childNodes).forEach(function (node) {
      var own = node.nodeType === Node.ELEMENT_NODE && node.id !== "" ? kept[node.id] : undefined;
      if (own) {
        delete kept[node.id];
        before = own.nextSibling;
        return;
      }
      current.insertBefore(document.importNode(node, true), before);
    });
    // A form the page no longer offers goes, edited or not.
    Object.keys(kept).forEach(function (id) {
      current.removeChild(kept[id]);
    });
  }

  function refresh() {
    refreshing = true;
    fetch("/", {cache: "no-store", credentials: "same-origin"})
      .then(function (answer) {
        return answer.ok ? answer.text() : null;
      })
      .then(function (text) {
        refreshing = false;
        if (text === null) {
          return;
        }
        var fresh = new DOMParser().parseFromString(text, "text/html");
        var content = document.getElementById("content");
        var freshContent = fresh.getElementById("content");
        if (content && freshContent) {
          merge(content, freshContent);
          seen = keyOf(fresh.body.getAttribute("data-state"));
        }
      })
      .catch(function () {
        refreshing = false;
        showOnly("silent");
      });
  }

  function follow(state) {
    showOnly(null);
    var key = JSON.stringify([state.device, state.working, state.changes, state.listed]);
    // A question before an erase stays until the user answers it.
    if (seen !== null && key !== seen && !document.getElementById("confirm")) {
      if (!refreshing) {
        refresh();
      }
      return;
    }
    seen = key;
    var bar = document.getElementById("progress");
    if (!bar) {
      return;
    }
    if (state.progress >= 0) {
      bar.value = Math.round(Math.min(state.progress, 1) * 100);
      bar.textContent = bar.value + " %";
    } else {
      // Unknown for now: the bar shows that the action runs, without a value.
      bar.removeAttribute("value");
      bar.textContent = "";
    }
  }

  function ask() {
    fetch("/state", {cache: "no-store", credentials: "same-origin"})
      .then(function (answer) {
        if (answer.status === FORBIDDEN) {
          // The token of this page is gone for good: asking again changes nothing.
          clearInterval(timer);
          showOnly("restarted");
          return null;
        }
        return answer.ok ? answer.json() : null;
      })
      .then(function (state) {
        if (state) {
          follow(state);
        }
      })
      .catch(function () {
        showOnly("silent");
      });
  }

  ["input", "change"].forEach(function (kind) {
    document.addEventListener(kind, function (event) {
      if (event.target.form) {
        event.target.form.setAttribute("data-edited", "yes");
      }
    });
  });
  ask();
  timer = setInterval(ask, followMs);
})();
