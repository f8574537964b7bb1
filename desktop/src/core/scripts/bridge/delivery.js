// One call's delivery: the state machine both transports report to. Part of global-api.js
// (included there).

  // One call's delivery: its state, and the events that move it (the transports report them;
  // nothing else changes a call's state), as ARCHITECTURE.md's delivery rules give them. An
  // answer (200 or 400) and the give-up timer settle a call in every state; an event a state
  // does not list changes nothing. `send` starts the message; `undelivered` settles the call as
  // not delivered.
  const delivery = {
    requesting: { requestFailed: ['messaging', 'send'], resendDue: ['both', 'send'] },
    both: { requestFailed: ['messaging'], messageRefused: ['requestOnly'] },
    messaging: { messageRefused: ['settled', 'undelivered'] },
    requestOnly: { requestFailed: ['settled', 'undelivered'] },
    settled: {},
  };

  const waiting = createObject(null);  // call identity -> call, for WebView2's answers

  function undelivered(cmd) {
    return 'Command ' + cmd + ' could not be delivered';
  }

  function settleCall(call, settleWith, value) {
    call.state = 'settled';
    apply(clearTimer, window, [call.resendTimer]);
    apply(clearTimer, window, [call.giveUpTimer]);
    delete waiting[call.id];
    settleWith(value);
  }

  function report(call, event) {
    const step = delivery[call.state][event];
    if (!step) return;
    call.state = step[0];
    if (step[1] === 'send') sendByMessage(call);
    else if (step[1] === 'undelivered') settleCall(call, call.reject, undelivered(call.cmd));
  }

  // An answer from either transport: 200 resolves, 400 rejects, both with the JSON text's value.
  // Anything else is the transport's failure, reported as `otherwise`.
  function answered(call, status, text, otherwise) {
    if (call.state === 'settled') return;
    if (status === 200 || status === 400) {
      let value;
      try {
        value = parse(text);
      } catch (_) {
        report(call, otherwise);
        return;
      }
      settleCall(call, status === 200 ? call.resolve : call.reject, value);
      return;
    }
    report(call, otherwise);
  }
