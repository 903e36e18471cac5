import { Button, Text, UnstyledButton } from '@mantine/core';
import { IconTrash, IconX } from '@tabler/icons-react';
import { useState } from 'react';
import { useCommand } from '../../ipc/useCommand';
import { es } from '../../text/es';

export const MAX_ID_LENGTH = 10;

const KEYS = ['1', '2', '3', '4', '5', '6', '7', '8', '9', 'K', '0', 'DEL'] as const;

/** Any non-empty answer means the user was found. */
function isFound(answer: unknown): boolean {
  if (answer === null || answer === undefined || answer === '') return false;
  if (typeof answer === 'object' && Object.keys(answer as object).length === 0) return false;
  return true;
}

export function IdKeypadView() {
  const call = useCommand();
  const [entry, setEntry] = useState('');
  const [error, setError] = useState(false);
  const [searching, setSearching] = useState(false);

  const press = (key: (typeof KEYS)[number]) => {
    setError(false);
    if (key === 'DEL') setEntry((text) => text.slice(0, -1));
    else setEntry((text) => (text.length < MAX_ID_LENGTH ? text + key : text));
  };

  const submit = async () => {
    if (error) {
      setError(false);
      setEntry('');
      return;
    }
    if (!entry) {
      setError(true);
      return;
    }
    setSearching(true);
    setError(false);
    try {
      const answer = await call('authenticate_with_id', { userId: entry });
      // On success the back end has already asked for the menu; nothing to do here.
      if (!isFound(answer)) setError(true);
    } catch (failure) {
      console.error('Login by ID failed:', failure);
      setError(true);
    }
    setSearching(false);
  };

  const active = error || entry.length > 0;
  const label = searching ? es.login.keypad.searching : error ? es.login.keypad.retry : es.login.keypad.submit;

  return (
    <div className="login-card login-card-keypad">
      <div className={`login-entry${error ? ' login-entry-error' : ''}`} data-testid="id-entry">
        {entry ? (
          <span className="login-entry-text">{entry}</span>
        ) : (
          <span className="login-entry-placeholder">{es.login.keypad.placeholder}</span>
        )}
        {entry && (
          <UnstyledButton
            className="login-entry-clear"
            aria-label={es.login.keypad.clearAll}
            onClick={() => {
              setError(false);
              setEntry('');
            }}
          >
            <IconTrash size={26} />
          </UnstyledButton>
        )}
      </div>
      {error && (
        <Text className="login-entry-message" c="#ef4444" fw={600} ta="center" role="alert">
          {es.login.keypad.notFound}
        </Text>
      )}
      <div className="login-keypad">
        {KEYS.map((key) => (
          <UnstyledButton
            key={key}
            className={`login-key login-key-${key === 'K' ? 'k' : key === 'DEL' ? 'del' : 'digit'}`}
            aria-label={key === 'DEL' ? es.login.keypad.delete : key}
            onClick={() => press(key)}
          >
            {key === 'DEL' ? <IconX size={32} /> : key}
          </UnstyledButton>
        ))}
      </div>
      <Button
        className="login-submit"
        fullWidth
        size="xl"
        disabled={!active}
        style={active ? undefined : { cursor: 'not-allowed' }}
        onClick={() => void submit()}
      >
        {label}
      </Button>
    </div>
  );
}
