// Keeps the status page's jobs and writers current without reloading the
// page: every few seconds it fetches /status.json and rebuilds the rows the
// server first rendered. A browser without fetch keeps the page as served
// (?interval=N reloads it whole). `words` are the page's translations.
function startStatusUpdates(words, seconds) {
  if (!window.fetch || !document.getElementById) return;
  var say = function (text) { return words[text] || text; };
  var esc = function (text) {
    return String(text).replace(/[&<>"]/g, function (c) {
      return {"&": "&amp;", "<": "&lt;", ">": "&gt;", "\"": "&quot;"}[c];
    });
  };
  var two = function (n) { return (n < 10 ? "0" : "") + n; };
  var duration = function (s) {
    if (s < 0) return "-";
    return two(Math.floor(s / 3600)) + ":" + two(Math.floor(s / 60) % 60) + ":" + two(s % 60);
  };
  var list = function (numbers) { return numbers.join(", "); };
  var cell = function (html, cls) { return (cls ? "<td class=\"" + cls + "\">" : "<td>") + html + "</td>"; };
  var kind = function (job) {
    var text = esc(job.kind);
    if (job.copies > 1) text += " &times;" + job.copies;
    if (job.verify) text += ", " + say("verified");
    return text;
  };
  var phase = function (job) {
    var text = say(job.phase);
    if (job.phase === "queued" && job.queuedOn.length) {
      text += ": " + say("place") + " " + (job.rank + 1) + " " + say("in line for writer") + " " + list(job.queuedOn);
    } else if (job.phase === "waiting for medium") {
      text += " (" + say("gives up in") + " " + duration(job.reservationSecondsLeft) + ")";
    } else if (job.phase === "failed") {
      text += ": " + esc(job.result);
    }
    if (job.note) text += " &mdash; " + say(job.note);
    if (job.cancelRequested) text += " &mdash; " + say("cancelled");
    return text;
  };
  var progress = function (p) { return "<progress max=\"100\" value=\"" + p + "\">" + p + "%</progress> " + p + "%"; };
  var none = function (columns) { return "<tr class=\"none\"><td colspan=\"" + columns + "\">" + say("No jobs") + "</td></tr>"; };

  var renderJobs = function (jobs) {
    var rows = "";
    jobs.forEach(function (job) {
      rows += "<tr id=\"job" + job.number + "\">" + cell(job.number) + cell(kind(job)) + cell(phase(job), "phase") +
          cell(progress(job.percentage), "progress") + cell(job.writers.length ? list(job.writers) : "-") +
          cell(esc(job.user)) + cell(esc(job.volume || "-")) + cell(duration(job.elapsedSeconds)) +
          cell(duration(job.secondsLeft)) +
          cell(say(job.cancellable ? "can be cancelled" : "cannot be stopped now"), "stop") + "</tr>";
    });
    document.getElementById("jobRows").innerHTML = rows || none(10);
  };

  var renderChoices = function (jobs) {
    var select = document.getElementById("jobChoices");
    if (!select) return;
    var chosen = select.value, options = "";
    jobs.forEach(function (job) {
      if (!job.cancellable) return;
      options += "<option value=\"" + job.number + "\"" + (String(job.number) === chosen ? " selected" : "") + ">" +
          job.number + "</option>";
    });
    if (select.innerHTML !== options) select.innerHTML = options;
  };

  var renderHistory = function (jobs) {
    var rows = "";
    jobs.forEach(function (job) {
      rows += "<tr>" + cell(job.number) + cell(esc(job.started)) + cell(kind(job)) + cell(esc(job.volume || "-")) +
          cell(job.writers.length ? list(job.writers) : "-") + cell(esc(job.user)) +
          cell(duration(job.end - job.start)) + cell(job.phase === "done" ? say("done") : esc(job.result)) + "</tr>";
    });
    var body = document.getElementById("jobHistoryRows");
    if (body) body.innerHTML = rows || none(8);
  };

  // The writer states as the server renders them, with the tool at work.
  var writerStates = {
    "blanking": say("blanking CD-RW") + " (cdrecord)", "creating image": say("creating image") + " (mkisofs)",
    "writing": say("writing") + " (cdrecord)", "fixating": say("fixating") + " (cdrecord)"
  };
  var renderWriters = function (writers) {
    var body = document.getElementById("writerRows");
    if (!body) return;
    writers.forEach(function (writer, k) {
      var row = body.rows[k];
      if (!row || row.cells.length < 5) return;
      var state = writerStates[writer.state] || say(writer.state);
      if (writer.state === "reserved" && writer.reservedBy) state += " " + say("by") + " " + esc(writer.reservedBy);
      if (!writer.inService) {
        state += "<br><strong class=\"alert\">" + say("out of service") + ": " +
            esc(writer.service.replace(/^out of service: ([0-9]+).*$/, "$1")) + " " + say("failed discs in a row") + "</strong>";
      }
      row.cells[3].innerHTML = state;
      row.cells[4].innerHTML = writer.state === "free" ? "&nbsp;" :
          writer.state === "reserved" ? duration(writer.reservationSecondsLeft) : "&nbsp;" + writer.percentage + "%";
    });
  };

  var tick = function () {
    fetch("/status.json", {cache: "no-store"})
        .then(function (answer) { return answer.json(); })
        .then(function (status) {
          renderJobs(status.jobs);
          renderChoices(status.jobs);
          renderHistory(status.jobHistory);
          renderWriters(status.writers);
          var updated = document.getElementById("updated");
          if (updated) updated.textContent = "(" + say("updated") + " " + new Date().toLocaleTimeString() + ")";
        })
        .catch(function () { /* the next turn tries again */ })
        .then(function () { window.setTimeout(tick, seconds * 1000); });
  };
  window.setTimeout(tick, seconds * 1000);
}
