#pragma once
// Where the danger judge runs for the tools: one long-lived thread, made
// at start-up, so no line the model sends holds the window's thread while
// it is judged. No thread is made per judgement: at the user's process
// limit a new thread may not be had, and a judgement must still end. When
// the worker could not be made (or was never started, as in most tests),
// a judgement runs inline on the caller's thread; either way it is bounded
// by the judge's own budget (judgementBudget: the judging thread's CPU time,
// with a wall-clock backstop), so a line never waits unjudged and never runs
// unjudged.
//
// The queue is bounded: past kMostQueued waiting judgements, one more is
// judged inline rather than queued behind them. Each judgement's budget
// starts when it starts, not when it was queued. Stopping (at exit) lets
// the running judgement finish, within its budget, and judges what still
// waits inline on the worker before the thread is joined.

#include <QCoro/QCoroTask>
#include <QString>

#include "core/code/danger_verdict.h"

namespace q7 {

// Makes the worker thread; whether it could be made. Later calls only
// report whether it runs.
bool startJudgementWorker();
// Joins the worker; judgements after this run inline. Also run at exit.
void stopJudgementWorker();
bool judgementWorkerRunning();

QCoro::Task<DangerVerdict> judgeCommandOffThread(QString text);
QCoro::Task<DangerVerdict> judgeScriptOffThread(QString text);

}  // namespace q7
