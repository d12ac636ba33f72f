// The page's transfer timer: answers each message {id, ms} with its id after
// ms milliseconds. Browsers slow the timers of a hidden page down to one a
// second or less; a worker's timers keep their pace.
onmessage = ({ data }) => {
  setTimeout(() => postMessage(data.id), data.ms);
};
