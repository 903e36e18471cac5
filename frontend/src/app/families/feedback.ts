export { AlertsScreen } from '../../scenes/feedback/AlertsScreen';
export { FeedbackScreen } from '../../scenes/feedback/FeedbackScreen';
